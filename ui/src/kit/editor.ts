// Which app opens a project: kept in web storage, read wherever a view draws.
import { stored } from './storage';

export type EditorKey = 'cursor' | 'vscode' | 'terminal';

export const EDITORS: ReadonlyArray<{ key: EditorKey; label: string }> = [
  { key: 'cursor', label: 'Cursor' },
  { key: 'vscode', label: 'VS Code' },
  { key: 'terminal', label: 'Terminal' },
];

const STORAGE_KEY = 'dustpail.editor';

export function readEditor(): EditorKey {
  const key = stored.getItem(STORAGE_KEY);
  return EDITORS.find((e) => e.key === key)?.key ?? 'cursor';
}

export function writeEditor(key: EditorKey): void {
  // Without storage the choice lasts only until the next read.
  stored.setItem(STORAGE_KEY, key);
}
