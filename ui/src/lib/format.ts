// Text functions shared by every view. Pure: the current time is an argument
// (defaulting to the clock) wherever an answer depends on it.

type When = string | number | Date | null | undefined;

// Milliseconds since the epoch, or null for "no time" (absent or unreadable).
export function timeOf(when: When): number | null {
  if (when === null || when === undefined || when === '') return null;
  const ms = when instanceof Date ? when.getTime() : typeof when === 'number' ? when : Date.parse(when);
  return Number.isFinite(ms) ? ms : null;
}

function secondsSince(when: When, now: number): number | null {
  const ms = timeOf(when);
  return ms === null ? null : (now - ms) / 1000;
}

// Half-up rounding of value / unit, as the decimal text would round it. Sizes are
// whole bytes, so a tie such as 1,150,000,000 / 10^8 = 11.5 is exact in binary.
function roundDiv(value: number, unit: number): number {
  return Math.floor(value / unit + 0.5);
}

// Bytes in decimal units: "123 GB", "4.5 GB", "87 MB", "12 KB".
export function sizeText(bytes: number): string {
  if (!(bytes > 0)) return '0 KB';
  if (bytes >= 100e9) return `${roundDiv(bytes, 1e9)} GB`;
  if (bytes >= 1e9) {
    const tenths = roundDiv(bytes, 1e8);
    return `${Math.floor(tenths / 10)}.${tenths % 10} GB`;
  }
  if (bytes >= 1e6) return `${roundDiv(bytes, 1e6)} MB`;
  return `${Math.max(1, roundDiv(bytes, 1e3))} KB`;
}

// "4.5 GB" as its number and its unit, for a big number with a small unit.
export function sizeParts(bytes: number): [string, string] {
  const text = sizeText(bytes);
  const space = text.lastIndexOf(' ');
  return [text.slice(0, space), text.slice(space + 1)];
}

// A folder's size in a list of folders: anything under a megabyte reads "< 1 MB".
export function folderSize(bytes: number): string {
  return bytes < 1_000_000 ? '< 1 MB' : sizeText(bytes);
}

export function plural(noun: string): string {
  if (noun.endsWith('s')) return `${noun}es`;
  if (/[^aeiou]y$/i.test(noun)) return `${noun.slice(0, -1)}ies`;
  return `${noun}s`;
}

// "1 project", "2 projects", "3 copies".
export function countText(n: number, noun: string): string {
  return `${n} ${n === 1 ? noun : plural(noun)}`;
}

// The form of a verb that agrees with a count: `agrees(1, 'comes', 'come')` is "comes".
export function agrees(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

// "2 folders and 1 worktree"; a count of none is left out.
export function folderAndTreeCounts(folders: number, worktrees: number): string {
  return [folders > 0 ? countText(folders, 'folder') : '', worktrees > 0 ? countText(worktrees, 'worktree') : '']
    .filter(Boolean)
    .join(' and ');
}

// The first `shown` names joined by commas, then " and N more" for the rest; `more`
// counts names beyond the list that were never sent.
export function namesAndMore(names: readonly string[], shown: number = names.length, more: number = 0): string {
  const rest = Math.max(0, names.length - shown) + more;
  return `${names.slice(0, shown).join(', ')}${rest > 0 ? ` and ${rest} more` : ''}`;
}

export function timeAgo(when: When, now: number = Date.now()): string {
  const s = secondsSince(when, now);
  if (s === null) return 'never';
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  const d = Math.round(s / 86400);
  if (d < 60) return `${countText(d, 'day')} ago`;
  return `${Math.round(d / 30)} months ago`;
}

export function shortAge(when: When, now: number = Date.now()): string {
  const s = secondsSince(when, now);
  if (s === null) return '–';
  if (s < 3600) return `${Math.max(1, Math.round(s / 60))} min`;
  if (s < 86400) return `${Math.round(s / 3600)} h`;
  const d = Math.round(s / 86400);
  if (d < 60) return `${d} d`;
  if (d < 730) return `${Math.round(d / 30)} mo`;
  return `${Math.round(d / 365)} y`;
}

// "2d 5h", "5h 12m", "12m".
export function uptimeText(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const d = Math.floor(total / 86400);
  const h = Math.floor((total % 86400) / 3600);
  const m = Math.floor((total % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

// The local date in the system's locale: year, short month name and day.
export function dateText(when: When): string {
  const ms = timeOf(when);
  if (ms === null) return '?';
  return new Date(ms).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

// A path inside the home folder (the real one, as the app gives it) shown from "~"; any other
// path, another user's home among them, as it is. No home known: every path as it is.
export function homePath(path: string, home: string | null): string {
  if (!home) return path;
  if (path === home) return '~';
  if (home === '/') return path.startsWith('/') ? `~${path}` : path;
  return path.startsWith(`${home}/`) ? `~${path.slice(home.length)}` : path;
}

// A snippet's trigger as the user types it, after their prefix (";" when unset).
export function triggerText(trigger: string, prefix?: string | null): string {
  return `${prefix || ';'}${trigger.replace(/^[;:]/, '')}`;
}

// Minutes as "45 m", "2 h 5 m", and whole hours from 10 h on ("10 h" for 605).
export function minutesText(minutes: number): string {
  if (minutes < 60) return `${minutes} m`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return hours >= 10 || rest === 0 ? `${hours} h` : `${hours} h ${rest} m`;
}

// "1.2B", "3.4M", "12K", and the locale's grouping below 10,000.
export function bigNumber(n: number): string {
  if (n >= 1_000_000_000) return `${(n / 1_000_000_000).toFixed(1)}B`;
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 10_000) return `${Math.round(n / 1000)}K`;
  return n.toLocaleString();
}

// An hour of the day as a word: "midnight", "9 am", "noon", "6 pm".
export function hourWord(hour: number): string {
  if (hour === 0) return 'midnight';
  if (hour === 12) return 'noon';
  return hour < 12 ? `${hour} am` : `${hour - 12} pm`;
}
