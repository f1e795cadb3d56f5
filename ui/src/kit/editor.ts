// Which app opens a project: kept in web storage, read wherever a view draws.

export type EditorKey = 'cursor' | 'vscode' | 'terminal';

export const EDITORS: ReadonlyArray<{ key: EditorKey; label: string }> = [
  { key: 'cursor', label: 'Cursor' },
  { key: 'vscode', label: 'VS Code' },
  { key: 'terminal', label: 'Terminal' },
];

const STORAGE_KEY = 'dustpail.editor';

export function readEditor(): EditorKey {
  try {
    const stored = window.localStorage.getItem(STORAGE_KEY);
    const found = EDITORS.find((e) => e.key === stored);
    return found ? found.key : 'cursor';
  } catch {
    return 'cursor';
  }
}

export function writeEditor(key: EditorKey): void {
  try {
    window.localStorage.setItem(STORAGE_KEY, key);
  } catch {
    // Storage can be unavailable; the choice then lasts only until the next read.
  }
}
