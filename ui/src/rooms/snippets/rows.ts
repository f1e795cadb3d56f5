// The Snippets screen's texts and the rules behind its lists: the shown shortcut, the header,
// the rows of a kind, the ideas from the built-in packs, the editor's name rule and the emoji
// book's groups and short names. Pure.
import { countText, triggerText } from '../../lib/format';
import type { EmojiBook, EmojiHit, Library, Pack, Snippet, SnippetKind } from '../../lib/types';
import { WORDS, keyCapsOf, keys } from '../../lib/platform';

// ---- Shortcuts ------------------------------------------------------------------------------

// The trigger without its leading ";" or ":".
export const nameOf = (trigger: string): string => trigger.replace(/^[;:]/, '');

// The shortcut as the user types it: their prefix and the name.
export const shortcut = (trigger: string, prefix: string): string => triggerText(trigger, prefix);

// The prompt used most (the first of equals); null without prompts.
export function topPrompt(library: Library | null): Snippet | null {
  let top: Snippet | null = null;
  for (const s of library?.snippets ?? []) {
    if (s.kind === 'prompt' && (top === null || s.uses > top.uses)) top = s;
  }
  return top;
}

// The example shortcut of the header: the top prompt's, else ";scope".
export const exampleShortcut = (top: Snippet | null, prefix: string): string => shortcut(top?.trigger ?? ';scope', prefix);

// ---- Header ---------------------------------------------------------------------------------

export const HEAD_ON = 'Your prompts, a few keys away.';
export const ON_PILL = 'On';
export const ON_TYPE = ' Type ';
export const ON_REST = ' in any app: Cursor, Claude, Slack, your browser. Or click a card to copy it.';
export const headOff = (example: string): string => `Type ${example}. Get the whole prompt.`;
export const OFF_TEXT =
  `In any app: Cursor, Claude, Slack, your browser. ${WORDS.permission} Kept on this ${WORDS.machine} only.`;
export const BECOMES = 'becomes';
export const SEARCHES_ALL = ' searches them all.';

// The demonstration's text: cut to 88 characters and "…" when longer than 90.
export function demoText(text: string): string {
  const chars = Array.from(text);
  return chars.length > 90 ? `${chars.slice(0, 88).join('')}…` : text;
}

const SHORTCUT_LABELS: Record<string, string> = {
  'alt+space': keys(['option'], 'Space'),
  'shift+alt+space': keys(['shift', 'option'], 'Space'),
  'ctrl+alt+space': keys(['control', 'option'], 'Space'),
};

// The picker shortcut's key caps: the label's parts, or the raw value as one cap.
export function keyCaps(shortcutValue: string): string[] {
  const label = SHORTCUT_LABELS[shortcutValue];
  return label ? keyCapsOf(label) : [shortcutValue];
}

export const TURN_ON = 'Turn on typing shortcuts';
export const NEW_SNIPPET = 'New snippet';
export const USE_IN_CLAUDE = 'Use in Claude Code…';
export const SENDING = 'Sending…';
export const turnedOn = (example: string): string => `On. Type ${example} in any app.`;
export const NEEDS_OK = `${WORDS.confirmer} needs your OK first. Settings has the steps.`;

// ---- Toolbar and rows -----------------------------------------------------------------------

export const KIND_LABEL = 'Kind';
export const KINDS: { kind: SnippetKind; label: string }[] = [
  { kind: 'prompt', label: 'Prompts' },
  { kind: 'emoji', label: 'Emoji' },
];
export const FOLDERS_LABEL = 'Folders';
export const ALL_FOLDERS = 'All';
export const searchPlaceholder = (kind: SnippetKind): string =>
  kind === 'prompt' ? 'Find a snippet' : 'Find an emoji: fire, party, ship';

export const countOf = (library: Library | null, kind: SnippetKind): number =>
  (library?.snippets ?? []).filter((s) => s.kind === kind).length;

// The folders of the kind's snippets, sorted.
export function foldersOf(library: Library | null, kind: SnippetKind): string[] {
  const set = new Set<string>();
  for (const s of library?.snippets ?? []) if (s.kind === kind && s.group) set.add(s.group);
  return [...set].sort((a, b) => a.localeCompare(b));
}

// The kind's snippets in the folder (all when null) matching the search; most used first,
// then by trigger.
export function rowsOf(library: Library | null, kind: SnippetKind, folder: string | null, search: string): Snippet[] {
  const q = search.toLowerCase();
  return (library?.snippets ?? [])
    .filter((s) => s.kind === kind && (folder === null || s.group === folder))
    .filter((s) => q === '' || s.trigger.includes(q) || s.text.toLowerCase().includes(q))
    .sort((a, b) => b.uses - a.uses || (a.trigger < b.trigger ? -1 : a.trigger > b.trigger ? 1 : 0));
}

export const NOTHING_MATCHES = 'Nothing matches.';
export const NO_PROMPTS = 'No prompts yet. Add the one you typed three times today.';
export const COPIED = 'Copied';
export const CLICK_TO_COPY = 'Click to copy';
export const usesText = (uses: number): string => (uses === 0 ? 'Not used yet' : countText(uses, 'use'));
// The card body's name starts with this word before the shortcut and its text.
export const COPY_WORD = 'Copy';
export const editLabel = (shown: string): string => `Edit ${shown}`;
export const COPY_FAILED = "Couldn't copy. Select the text and copy it yourself.";
export const COPIED_MS = 1400;

// The clipboard badge.
export const usesClipboard = (text: string): boolean => text.includes('{clipboard}');
export const CLIPBOARD_TAG = 'uses clipboard';
export const CLIPBOARD_TIP = 'Pastes what you copied last where {clipboard} is';

// ---- Worth adding ---------------------------------------------------------------------------

export const IDEAS_TITLE = 'Worth adding';
export const ALL_PACKS = 'All packs';
export const ADD = 'Add';
export const added = (shown: string): string => `Added ${shown}.`;

export interface Idea {
  snippet: Snippet;
  pack: string;
}

// Up to four prompts of the built-in packs, in pack order, whose name the library doesn't
// use and whose text isn't already one of its snippets'.
export function ideasFrom(library: Library, packs: Pack[]): Idea[] {
  const names = new Set(library.snippets.map((s) => nameOf(s.trigger)));
  const texts = new Set(library.snippets.map((s) => s.text.trim()));
  const out: Idea[] = [];
  for (const pack of packs) {
    for (const s of pack.snippets) {
      if (out.length === 4) return out;
      if (s.kind !== 'prompt') continue;
      const name = nameOf(s.trigger);
      if (names.has(name) || texts.has(s.text.trim()) || out.some((i) => nameOf(i.snippet.trigger) === name)) continue;
      out.push({ snippet: s, pack: pack.name });
    }
  }
  return out;
}

// The library with the idea added (no uses, its folder kept).
export const withIdea = (library: Library, idea: Idea): Library => ({
  ...library,
  snippets: [...library.snippets, { ...idea.snippet, uses: 0 }],
});

// ---- Emoji ----------------------------------------------------------------------------------

export const YOUR_SHORTCUTS = 'Your shortcuts';
export const YOURS_BEFORE = 'Short names you pick: type ';
export const YOURS_AFTER = ' → 🚀';
export const EVERY_EMOJI = 'Every emoji by name';
export const BUILT_IN_BEFORE = 'Built in, no setup: type ';
export const BUILT_IN_CODE = ':rocket:';
export const BUILT_IN_AFTER = ' → 🚀 in any app';
export const YOUR_EMOJI_LABEL = 'Your emoji shortcuts';
export const COPY_TIP = 'Copy';

// A short name for an emoji: from its code when that starts with a lower-case letter, else its
// label; only a-z, 0-9, "_", "+" and "-"; parts joined with "_" while the name stays within 12
// characters (the first part always); at most 16; "emoji" when nothing is left.
export function emojiShortName(hit: Pick<EmojiHit, 'code' | 'label'>): string {
  const start = /^[a-z]/.test(hit.code) ? hit.code : hit.label.toLowerCase().replace(/\s+/g, '_');
  const kept = start.replace(/[^a-z0-9_+-]/g, '');
  const parts = kept.split(/[_-]/).filter((p) => p !== '');
  let name = '';
  for (const part of parts) {
    const next = name === '' ? part : `${name}_${part}`;
    if (name !== '' && next.length > 12) break;
    name = next;
  }
  name = name.slice(0, 16);
  return name === '' ? 'emoji' : name;
}

// ---- Emoji book -----------------------------------------------------------------------------

export const BOOK_LABEL = 'Every emoji';
export const BOOK_LOADING = 'Getting the emoji…';
export const GROUPS_LABEL = 'Emoji groups';
export const RESULTS = 'Results';
export const foundText = (n: number): string => `${n} found`;
export const NO_EMOJI = 'No emoji called that. Try a feeling or a thing: happy, coffee, bug.';
export const copiedEmoji = (emoji: string): string => `Copied ${emoji}`;
export const EMOJI_COPY_FAILED = "Couldn't copy.";
export const cellLabel = (hit: EmojiHit): string => `${hit.label}, :${hit.code}:`;
export const typeAnywhere = (hit: EmojiHit): string => `Type :${hit.code}: anywhere`;
export const yours = (shown: string): string => `Yours: ${shown}`;
export const YOURS_TIP = 'Your shortcut for it';
export const MAKE_SHORTCUT = 'Make a shortcut…';
export const makeTip = (prefix: string, short: string): string => `Pick a short name, like ${prefix}${short}`;

export const EMOJI_GROUPS: { name: string; symbol: string }[] = [
  { name: 'Popular', symbol: '⭐' },
  { name: 'Smileys', symbol: '😀' },
  { name: 'People', symbol: '👋' },
  { name: 'Animals', symbol: '🐵' },
  { name: 'Food', symbol: '🍕' },
  { name: 'Travel', symbol: '🚗' },
  { name: 'Activities', symbol: '⚽' },
  { name: 'Objects', symbol: '💡' },
  { name: 'Symbols', symbol: '💯' },
  { name: 'Flags', symbol: '🏁' },
];

export interface EmojiGroup {
  name: string;
  symbol: string;
  emoji: EmojiHit[];
}

// Popular, then the other groups in table order with the emoji of `all` in them (no group
// counts as Symbols); empty groups left out.
export function bookGroups(book: EmojiBook): EmojiGroup[] {
  const known = new Set(EMOJI_GROUPS.map((g) => g.name));
  const groupOf = (h: EmojiHit): string => (h.group && known.has(h.group) ? h.group : 'Symbols');
  return EMOJI_GROUPS.map((g) => ({
    ...g,
    emoji: g.name === 'Popular' ? book.popular : book.all.filter((h) => groupOf(h) === g.name),
  })).filter((g) => g.emoji.length > 0);
}

// The user's shortcut for an emoji: the first emoji snippet whose text is that emoji.
export function shortcutFor(library: Library | null, emoji: string): Snippet | null {
  return (library?.snippets ?? []).find((s) => s.kind === 'emoji' && s.text === emoji) ?? null;
}
