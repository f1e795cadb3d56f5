// The Settings screen's texts and its pure steps: sections, the values its switches
// offer, the folder and skip-list rules and the update messages.
import type { RunningApp, Settings } from '../../lib/types';
import { MACHINE, SYSTEM, WORDS, keys } from '../../lib/platform';

// The maker's update server and download page, as the update texts name them.
export const UPDATE_SITE = 'dustpail.app';
export const DOWNLOAD_PAGE = 'https://dustpail.app/download';

export const TITLE = 'Settings';
export const INTRO = `Changes save as you make them. Everything stays on this ${MACHINE}.`;
export const JUMP_LABEL = 'Settings sections';

export type SectionId = 'general' | 'scanning' | 'safety' | 'snippets' | 'about';
export const SECTIONS: ReadonlyArray<{ id: SectionId; title: string; sub?: string }> = [
  { id: 'general', title: 'General', sub: `How DustPail runs on your ${MACHINE}.` },
  { id: 'scanning', title: 'Scanning', sub: 'Where DustPail looks for projects.' },
  { id: 'safety', title: 'Never clean', sub: 'What DustPail will never touch.' },
  { id: 'snippets', title: 'Snippets', sub: 'Type a short shortcut, get the whole prompt.' },
  { id: 'about', title: 'About' },
];
export const sectionAnchor = (id: SectionId): string => `set-${id}`;

// General
export const LOGIN = { title: 'Open at login', help: 'Keeps snippets and the search key working after a restart.' };
export const DIGEST = {
  title: 'Monday digest',
  help: 'One notification on Monday morning: your hours with AI, space nobody will miss, keys in git.',
  now: 'Show me one now',
};
export const MENUBAR = {
  title: `Show in the ${WORDS.tray}`,
  help: 'Disk, running servers and quick fixes, one click away. Closing the window keeps DustPail running either way.',
};
export const UPDATES = {
  title: 'Check for updates once a day',
  help: `Asks ${UPDATE_SITE} whether a newer version exists. Nothing about your ${MACHINE} is in the request (like any website, it sees your IP address). It installs only when you click.`,
};

// Scanning
export type FolderList = 'roots' | 'excluded';
export const FOLDER_LISTS: Record<FolderList, { title: string; help: string; empty: string; refused: string; added: string }> = {
  roots: {
    title: 'Folders to scan',
    help: "Empty means your home folder. External drives work too: if one isn't plugged in, it's skipped until it's back.",
    empty: 'Your home folder',
    refused: 'Only folders in your home folder or on an external drive can be scanned.',
    added: "Added. Scan again to see what's in it.",
  },
  excluded: {
    title: 'Skip these folders',
    help: 'Never scanned, never cleaned.',
    empty: 'Nothing skipped',
    refused: "That folder can't be added.",
    added: "DustPail won't look in there.",
  },
};
export const ALREADY_LISTED = "It's already in the list.";
export const ADD_FOLDER = 'Add folder…';
export const MEASURE = {
  title: 'Measure caches outside projects',
  help: `${WORDS.cache_places}. Makes a scan slower.`,
  message: 'Scan again to see the change.',
};

// Never clean
export const NEVER_CLEAN = {
  title: 'Never clean',
  help: 'Scanned and shown, but nothing in these folders is ever cleaned. You can also protect a project from its details panel.',
  empty: 'Nothing protected yet',
};
export const PROMISES = [
  `You see exactly what would go, and ${WORDS.confirmer} asks you before anything is deleted or stopped.`,
  'Only folders that come back with one command, each checked again right before it goes.',
  'Never your code, .env files, databases, keys, git history, unsaved work, or anything a program has open.',
  'Every delete is written down first, so it can be undone.',
];

// Snippets
export const PREFIXES = [';', '>', '\\', ',', '!', '~'] as const;
const SEARCH_KEYS: Record<string, string> = {
  'alt+space': keys(['option'], 'Space'),
  'shift+alt+space': keys(['shift', 'option'], 'Space'),
  'ctrl+alt+space': keys(['control', 'option'], 'Space'),
};
// Alt+Space opens the window menu on GNOME, KDE, Xfce and openbox, so here the combinations
// desktops leave free are offered first.
const SEARCH_KEY_ORDER =
  SYSTEM === 'macos' ? ['alt+space', 'shift+alt+space', 'ctrl+alt+space'] : ['ctrl+alt+space', 'shift+alt+space', 'alt+space'];
export const SHORTCUTS: ReadonlyArray<{ value: string; label: string }> = [
  ...SEARCH_KEY_ORDER.map((value) => ({ value, label: SEARCH_KEYS[value] })),
  { value: '', label: 'Off' },
];
export const SKIN_TONES = ['👋', '👋🏻', '👋🏼', '👋🏽', '👋🏾', '👋🏿'] as const;
// The apps people most often skip, by the names this system knows them by: on Linux an entry
// matches an executable's file name or a window's class, so these are those names.
export const COMMON_APPS: readonly string[] = WORDS.skip_apps.split(', ');
export const SKIP_PLACEHOLDER = `App name, e.g. ${WORDS.skip_example}`;

export const PREFIX_ROW = 'Shortcut key';
export function prefixHelp(prefix: string): string {
  const help = `Typed before every snippet's name: ${prefix}scope.`;
  return prefix === '>' ? `${help} Careful in a terminal, where > also writes to a file.` : help;
}
export const prefixMessage = (prefix: string): string => `Snippets now start with ${prefix}`;

export const SEARCH_ROW = {
  title: 'Search from anywhere',
  help: 'A small search for any snippet or emoji, in any app. Return types it where you were.',
  label: 'Search key',
};
// The toast after choosing a search key; none for "Off".
export function shortcutMessage(value: string): string | undefined {
  const s = SHORTCUTS.find((x) => x.value === value);
  return s && s.value ? `Press ${s.label} in any app.` : undefined;
}

export const EXPAND = {
  title: 'Expand snippets as you type',
  help: (prefix: string) => `Type ${prefix}scope in any app and it becomes the full prompt. Off unless you turn it on.`,
  // Under the switch while the expander runs: where it works, and which password fields it knows.
  on: WORDS.expander_on,
};
export const SKIN_ROW = { title: 'Emoji skin tone', help: 'For typing and for the search.', label: 'Skin tone' };
export const skinLabel = (i: number): string => (i === 0 ? 'Default' : `Tone ${i}`);

export const SEE_TITLE = 'What DustPail can see while you type';
export const SEE_LINES = [
  'Only the last few characters, in memory, to spot a shortcut. Cleared on every click and pause. Nothing you type is saved or sent.',
  `Never password fields${WORDS.secure_fields}. ${WORDS.secure_terminal}`,
  'Only keys from your keyboard: text typed by other tools, like password auto-type, is ignored.',
  'The clipboard only when a snippet has ' + '{clipboard}' + ' in it, and never a password your password manager copied.',
  'Line breaks are typed as spaces, so a chat box never sends a prompt halfway and a terminal never runs one.',
  // Where apps have to be started to report their fields: how, and what it changes.
  ...(WORDS.quiet_apps ? [WORDS.quiet_apps] : []),
];

// The skip list: the app's name as typed, trimmed, without ".app" in any case.
export function skipName(input: string): string {
  return input.trim().replace(/\.app$/i, '').trim();
}
// The list with the typed app added, or null when there is nothing new to save.
export function withSkipped(list: readonly string[], input: string): string[] | null {
  const name = skipName(input);
  if (!name || list.some((a) => a.toLowerCase() === name.toLowerCase())) return null;
  return [...list, name];
}
export const stopSkipping = (app: string): string => `Stop skipping ${app}`;

// What the skip field offers to pick: the apps with a window open now first, by the name their
// windows go by, then the common ones; none already skipped, each once.
export function skipOffers(running: readonly RunningApp[], skipped: readonly string[]): Array<{ value: string; label?: string }> {
  const seen = new Set(skipped.map((a) => a.toLowerCase()));
  const out: Array<{ value: string; label?: string }> = [];
  const offer = (value: string, label?: string) => {
    const key = value.toLowerCase();
    if (!value || seen.has(key)) return;
    seen.add(key);
    out.push(label ? { value, label } : { value });
  };
  for (const a of running) {
    const name = a.name || a.exe;
    offer(name, a.exe && a.exe.toLowerCase() !== name.toLowerCase() ? `open now (${a.exe})` : 'open now');
  }
  for (const a of COMMON_APPS) offer(a);
  return out;
}

// About. A build without an updater never asks anyone anything, and says once how it is
// updated instead.
export function aboutText(data: string | undefined, updates: boolean): [string, string, string] {
  const exception = updates
    ? ` The one exception is the update check: it asks ${UPDATE_SITE} whether a newer version exists. Nothing about your ${MACHINE} is in it; like any website, the server sees your IP address.`
    : '';
  return [`Nothing leaves your ${MACHINE}. No accounts, no tracking.${exception} Your data lives in `, data || '~/.dustpail', ', readable only by you.'];
}
// Such a build is made from the source (scripts/run): no package brings a newer one.
export const HOW_UPDATED = "This build doesn't update itself: to update it, build it again from a newer copy of its source.";
export const CHECKING = 'Checking…';
export const RESET_DONE = 'Settings are back to how they came.';

export interface UpdateCheck {
  available: boolean;
  version: string | null;
  notes: string | null;
}
// The message line after a check, and the version to offer for installing.
export function updateMessage(u: UpdateCheck): { message: string; install: string | null } {
  if (!u.available) return { message: `This build doesn't update itself. Download the latest from ${DOWNLOAD_PAGE}.`, install: null };
  if (!u.version) return { message: "You're on the latest version.", install: null };
  return { message: `DustPail ${u.version} is out.${u.notes ? ` ${u.notes}` : ''}`, install: u.version };
}
export const installLabel = (version: string): string => `Install ${version}…`;

// After `pick_folder`: the sentence when the folder is listed already, else the new list.
export function withFolder(list: readonly string[], folder: string): string[] | string {
  return list.includes(folder) ? ALREADY_LISTED : [...list, folder];
}

// What the screen edits of the settings, read with their defaults.
export function listOf(s: Settings, key: string): string[] {
  const v = s[key];
  return Array.isArray(v) ? (v as string[]) : [];
}
export const flag = (s: Settings, key: string): boolean => s[key] === true;
