// The words of this system that the interface's texts use: the machine's name, the file
// manager, the settings app, the package hint, the permission and secure-input sentences, the
// key caps. The texts were written for macOS; every word of them that would be false here comes
// from this table, so the rest of each text stays as written and a macOS build gets its words
// back from the table's other column. One data file, which the app embeds too.
import table from '../../../core/platform/words.json';

type Table = typeof table;
export type Column = 'macos' | 'linux';
export type WordName = keyof Table;
type Word<K extends WordName> = Table[K]['macos'] | Table[K]['linux'];

// This build's column: the system it runs on.
const COLUMN: Column = 'linux';
export const SYSTEM: Column = COLUMN;

function column<K extends WordName>(name: K): Word<K> {
  return table[name][COLUMN] as Word<K>;
}

// Rows a text takes as they are. A null row is a text this system has no use for: it is
// left out where it would be shown.
export const WORDS = Object.fromEntries((Object.keys(table) as WordName[]).map((k) => [k, column(k)])) as {
  [K in WordName]: Word<K>;
};

export type Modifier = 'command' | 'option' | 'shift' | 'control';
const MODIFIER: Record<Modifier, string> = {
  command: WORDS.command_key,
  option: WORDS.option_key,
  shift: WORDS.shift_key,
  control: WORDS.control_key,
};

// A key combination as its caps read: "⌘K" and "⌥ Space" on macOS, "Ctrl+K" and
// "Alt+Space" here. A key named by a word joins with `named_key_join`, a one-character
// key with `key_join`.
export function keys(modifiers: readonly Modifier[], key: string): string {
  const join = Array.from(key).length > 1 ? WORDS.named_key_join : WORDS.key_join;
  return modifiers.map((m) => MODIFIER[m]).join(WORDS.key_join) + join + key;
}

// The caps of a combination one by one, as `keys` joins them.
export function keyCapsOf(label: string): string[] {
  return label.split(WORDS.named_key_join).filter((s) => s !== '');
}

// The command modifier with a key: "⌘K" there, "Ctrl+K" here.
export const commandKeys = (key: string): string => keys(['command'], key);

export const MACHINE = WORDS.machine;

