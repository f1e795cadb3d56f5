// The picker's results and texts: pure, so the unit tables read what the window shows.
import { triggerText } from '../../lib/format';
import type { EmojiHit, Snippet } from '../../lib/types';
import { commandKeys } from '../../lib/platform';

export const PLACEHOLDER = 'Find a snippet or emoji';
export const NOTHING = 'Nothing matches.';
export const COPIED = `Copied. Paste it with ${commandKeys('V')}.`;
export const SNIPPET_ROWS = 8;
export const EMOJI_ROWS = 12;
// After a copy the picker closes itself this much later.
export const CLOSE_AFTER_COPY_MS = 900;
// After "picker://open" the input takes the focus this much later (the window comes forward first).
export const FOCUS_AFTER_OPEN_MS = 30;

export interface PickerResult {
  key: string;
  kind: 'snippet' | 'emoji';
  value: string;
  title: string;
  subtitle: string | null;
  copy: string;
}

// The prefix the picker shows triggers with: ";" until known, and for an empty answer.
export function prefixOf(answer: string | null | undefined): string {
  return answer || ';';
}

// Emoji are searched from two characters of the trimmed query on.
export function searchesEmoji(query: string): boolean {
  return [...query.trim()].length >= 2;
}

export function snippetResult(s: Snippet, prefix: string): PickerResult {
  const typed = triggerText(s.trigger, prefix);
  const emoji = s.kind === 'emoji';
  return {
    key: `s${s.trigger}`,
    kind: 'snippet',
    value: s.trigger,
    title: emoji ? `${s.text}  ${typed}` : typed,
    subtitle: emoji ? null : s.text,
    copy: s.text,
  };
}

export function emojiResult(h: EmojiHit): PickerResult {
  return {
    key: `e${h.emoji}${h.code}`,
    kind: 'emoji',
    value: h.emoji,
    title: `${h.emoji}  :${h.code}:`,
    subtitle: h.label,
    copy: h.emoji,
  };
}

export function pickerResults(snippets: readonly Snippet[], emoji: readonly EmojiHit[], prefix: string): PickerResult[] {
  return [
    ...snippets.slice(0, SNIPPET_ROWS).map((s) => snippetResult(s, prefix)),
    ...emoji.slice(0, EMOJI_ROWS).map(emojiResult),
  ];
}

// The selection after an arrow key: within the list, no wrap-around.
export function moved(selected: number, by: number, count: number): number {
  if (count === 0) return 0;
  return Math.min(Math.max(selected + by, 0), count - 1);
}
