// Which app opens a project: kept in web storage, read wherever a view draws. Only the apps
// installed here are offered, as the app tells them.
import { signal } from '@preact/signals';
import { stored } from './storage';

export type EditorKey = 'cursor' | 'vscode' | 'terminal';

export const EDITORS: ReadonlyArray<{ key: EditorKey; label: string }> = [
  { key: 'cursor', label: 'Cursor' },
  { key: 'vscode', label: 'VS Code' },
  { key: 'terminal', label: 'Terminal' },
];

const STORAGE_KEY = 'dustpail.editor';

// The apps of EDITORS installed here (`app_info`'s editors); null until the app has said.
export const editorsHere = signal<readonly EditorKey[] | null>(null);

export function isEditorKey(key: unknown): key is EditorKey {
  return EDITORS.some((e) => e.key === key);
}

// The editors offered: those installed, every one until the app has said.
export function installedEditors(): ReadonlyArray<{ key: EditorKey; label: string }> {
  const here = editorsHere.value;
  return here === null ? EDITORS : EDITORS.filter((e) => here.includes(e.key));
}

// The chosen app while it is installed, else the first installed one (the terminal when the
// app knows none).
export function readEditor(): EditorKey {
  const key = stored.getItem(STORAGE_KEY);
  const offered = installedEditors();
  return offered.find((e) => e.key === key)?.key ?? offered[0]?.key ?? 'terminal';
}

export function editorLabel(key: EditorKey): string {
  return EDITORS.find((e) => e.key === key)?.label ?? key;
}

export function writeEditor(key: EditorKey): void {
  // Without storage the choice lasts only until the next read.
  stored.setItem(STORAGE_KEY, key);
}
