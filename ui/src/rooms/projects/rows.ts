// What the Projects screen reads out of the report: the filters and their counts, the
// rows in order, the chosen set, and the texts of the header, the rows, the stones and
// the inspector. Pure: the current time is an argument wherever an answer depends on it.
import { countText, dateText, shortAge, sizeText, timeAgo, timeOf } from '../../lib/format';
import { backupStatus, deadBytes, ONLY_HERE, onlyOnThisMac, rebuildableBytes, unsavedProjects } from '../../lib/selectors';
import type { PreviewFolder, Project, ScanReport } from '../../lib/types';
import { MACHINE } from '../../lib/platform';

export const MB = 1_000_000;
const MONTH_MS = 2_678_400_000; // 31 days

export type Filter = 'all' | 'alive' | 'dormant' | 'dead' | 'risk' | 'unsaved';
export type Sort = 'size' | 'touched' | 'name';
export type View = 'list' | 'graveyard';

export const FILTERS: ReadonlyArray<{ id: Filter; label: string; risk?: boolean }> = [
  { id: 'all', label: 'All' },
  { id: 'alive', label: 'Alive' },
  { id: 'dormant', label: 'Sleeping' },
  { id: 'dead', label: 'Dead' },
  { id: 'risk', label: `Only on this ${MACHINE}`, risk: true },
  { id: 'unsaved', label: 'Unsaved' },
];

export const SORTS: ReadonlyArray<{ id: Sort; label: string }> = [
  { id: 'size', label: 'Biggest first' },
  { id: 'touched', label: 'Last touched' },
  { id: 'name', label: 'Name' },
];

export function isFilter(x: unknown): x is Filter {
  return FILTERS.some((f) => f.id === x);
}

const ids = (ps: readonly Project[]) => new Set(ps.map((p) => p.id));

export function filterCounts(report: ScanReport): Record<Filter, number> {
  return {
    all: report.projects.length,
    alive: report.summary.alive ?? 0,
    dormant: report.summary.dormant ?? 0,
    dead: report.summary.dead ?? 0,
    risk: onlyOnThisMac(report).length,
    unsaved: unsavedProjects(report).length,
  };
}

const when = (iso: string | null | undefined): number => timeOf(iso) ?? 0;

// The size order's key: alive projects are never cleaned, so they go after every other.
const sizeKey = (p: Project) => (p.state === 'alive' ? -1 : rebuildableBytes(p));

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export interface RowQuery {
  filter: Filter;
  query: string;
  sort: Sort;
}

export function projectRows(report: ScanReport, { filter, query, sort }: RowQuery): Project[] {
  let keep: (p: Project) => boolean;
  if (filter === 'risk' || filter === 'unsaved') {
    const set = ids(filter === 'risk' ? onlyOnThisMac(report) : unsavedProjects(report));
    keep = (p) => set.has(p.id);
  } else if (filter === 'all') {
    keep = () => true;
  } else {
    keep = (p) => p.state === filter;
  }
  const q = query.trim().toLowerCase();
  const matches = (p: Project) =>
    q === '' || p.name.toLowerCase().includes(q) || (p.last_subject ?? '').toLowerCase().includes(q);
  const rows = report.projects.filter((p) => keep(p) && matches(p));
  if (filter === 'unsaved') return rows.sort((a, b) => when(a.last_activity_at) - when(b.last_activity_at));
  if (sort === 'touched') return rows.sort((a, b) => when(b.last_activity_at) - when(a.last_activity_at));
  if (sort === 'name') return rows.sort((a, b) => collator.compare(a.name, b.name));
  return rows.sort((a, b) => sizeKey(b) - sizeKey(a) || b.total_bytes - a.total_bytes);
}

// ---- The chosen set ----

// Neither alive nor protected, nor a project git couldn't read.
export function canChoose(p: Project, protectedPaths: ReadonlySet<string>): boolean {
  return p.state !== 'alive' && !p.flags.git_unknown && !protectedPaths.has(p.path);
}

// The report's projects whose path is chosen and that can still be chosen.
export function chosenProjects(report: ScanReport, chosen: ReadonlySet<string>, protectedPaths: ReadonlySet<string>) {
  return report.projects.filter((p) => chosen.has(p.path) && canChoose(p, protectedPaths));
}

// The chosen set after a reload: paths that no longer qualify drop out. The same set
// comes back when nothing changed, so that a redraw isn't forced.
export function pruneChosen(
  chosen: ReadonlySet<string>,
  report: ScanReport | null,
  protectedPaths: ReadonlySet<string>,
): ReadonlySet<string> {
  const keep = new Set(report ? chosenProjects(report, chosen, protectedPaths).map((p) => p.path) : []);
  return keep.size === chosen.size ? chosen : keep;
}

export function toggled(chosen: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(chosen);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return next;
}

// ---- Header ----

// What "Free … in dead projects" would take: the clean leaves kept projects and those
// something runs in alone.
export function deadTotal(report: ScanReport, kept: readonly string[]): number {
  return deadBytes(report, kept);
}

export function startedLately(report: ScanReport, now: number): number {
  return report.projects.filter((p) => {
    const born = timeOf(p.born_at);
    return born !== null && now - born < MONTH_MS;
  }).length;
}

// The cause shared by most dead projects; with equal counts the one met first.
export function topCause(report: ScanReport): { cause: string; count: number } | null {
  const counts = new Map<string, number>();
  for (const p of report.projects) {
    if (p.state !== 'dead' || !p.tombstone) continue;
    counts.set(p.tombstone.cause, (counts.get(p.tombstone.cause) ?? 0) + 1);
  }
  let top: { cause: string; count: number } | null = null;
  for (const [cause, count] of counts) if (!top || count > top.count) top = { cause, count };
  return top;
}

export function headerTitle(report: ScanReport): string {
  return `${countText(report.projects.length, 'project')}. ${report.summary.alive ?? 0} alive.`;
}

export function headerLine(report: ScanReport, now: number): string {
  const lately = startedLately(report, now);
  const top = topCause(report);
  return (
    (lately > 0 ? `You started ${lately} in the last month. ` : '') +
    (top ? `"${top.cause}" is the top cause of death (${top.count}).` : '') +
    ` Scanned ${timeAgo(report.scanned_at, now)}.`
  );
}

// ---- Rows and stones ----

export function stateWord(p: Project): string {
  if (p.flags.git_unknown) return 'unknown';
  return p.state === 'dormant' ? 'sleeping' : p.state;
}

// The state dot's class: a project git couldn't read gets a hollow dot.
export function dotState(p: Project): string {
  return p.flags.git_unknown ? 'unknown' : p.state;
}

export function checkTooltip(p: Project, isProtected: boolean): string {
  if (p.flags.git_unknown) return "Git can't read it: never cleaned";
  if (p.state === 'alive') return 'In use: never cleaned';
  if (isProtected) return 'Protected';
  return 'Choose (Space)';
}

// A protected project is never cleaned, so nothing of it can be freed.
export function canFreeText(p: Project, isProtected = false): string {
  if (p.flags.git_unknown) return 'left alone';
  if (p.state === 'alive') return 'in use';
  if (isProtected) return 'protected';
  const bytes = rebuildableBytes(p);
  return bytes >= MB ? sizeText(bytes) : '–';
}

function goesText(p: Project): string {
  const bytes = rebuildableBytes(p);
  return bytes >= MB ? `${sizeText(bytes)} can go` : 'nothing to free';
}

export function rowLabel(p: Project, isProtected = false): string {
  const last = p.flags.git_unknown
    ? 'left alone, not cleaned'
    : p.state === 'alive'
      ? 'in use, not cleaned'
      : isProtected ? 'protected, not cleaned' : goesText(p);
  return [p.name, stateWord(p), backupStatus(p).label, last].join(', ');
}

export function stoneFlag(p: Project, isProtected: boolean): { text: string; tone: 'sky' | 'rose' | 'butter' } | null {
  if (isProtected) return { text: 'protected', tone: 'sky' };
  if (p.flags.git_unknown) return { text: "git can't read it", tone: 'butter' };
  if (p.flags.dirty) return { text: 'unsaved work', tone: 'rose' };
  // Commits with nowhere to push them to: said as the list says it.
  if (p.flags.git && !p.flags.has_remote && p.commit_count >= 1) return { text: ONLY_HERE, tone: 'rose' };
  if (p.flags.unpushed && p.commit_count >= 1) return { text: 'not pushed', tone: 'butter' };
  return null;
}

export function stoneClass(p: Project): string {
  return p.state === 'alive' ? 'stone alive' : p.state === 'dormant' ? 'stone sleeping' : 'stone';
}

// A project git couldn't read was touched then, as its files tell; its commits may be newer.
export function stoneAge(p: Project, now: number): string {
  const word = p.flags.git_unknown ? 'touched' : p.state === 'alive' ? 'active' : 'quiet';
  return `${word} ${shortAge(p.last_activity_at, now)}`;
}

export function stoneCause(p: Project): string {
  if (p.flags.git_unknown) return 'unknown';
  if (p.tombstone) return p.tombstone.cause;
  return p.state === 'alive' ? 'active' : 'sleeping';
}

// What a stone adds for assistive technology after all it shows: ", {} can go" or
// ", nothing to free". (Its name starts with what it shows, so a spoken command that
// names the stone by its visible words finds it.)
export function stoneMore(p: Project): string {
  return `, ${goesText(p)}`;
}

// ---- Inspector ----

export function stateTitle(p: Project): string {
  if (p.flags.git_unknown) return 'Unknown';
  if (p.state === 'dead') return p.tombstone ? `Dead (${p.tombstone.cause.toLowerCase()})` : 'Dead';
  return p.state === 'dormant' ? 'Sleeping' : 'Alive';
}

// What follows the state word: " · " and the dates (or how long ago), then the commits.
export function stateRest(p: Project, now: number): string {
  const dates = p.born_at
    ? `${dateText(p.born_at)} → ${dateText(p.last_activity_at)}`
    : `Last touched ${timeAgo(p.last_activity_at, now)}`;
  return ` · ${dates}${p.commit_count > 0 ? ` · ${countText(p.commit_count, 'commit')}` : ''}`;
}

// The project's rebuildable folders, as the what-goes panel takes them, largest first.
export function rebuildableFolders(p: Project): PreviewFolder[] {
  return p.findings
    .filter((f) => f.detector === 'regenerable_dir' && f.tier === 'regenerable')
    .map((f) => ({ label: f.label, kind: f.note ?? '', bytes: f.bytes, restore: f.restore_command ?? null }))
    .sort((a, b) => b.bytes - a.bytes);
}

export function preciousLabels(p: Project): string[] {
  return p.findings.filter((f) => f.tier === 'precious').map((f) => f.label);
}

export interface FreeButton {
  text: string;
  enabled: boolean;
}

export function freeButton(p: Project, isProtected: boolean): FreeButton {
  const bytes = rebuildableBytes(p);
  const enabled =
    p.state !== 'alive' && !p.flags.git_unknown && !isProtected && rebuildableFolders(p).length > 0 && bytes >= MB;
  let text: string;
  if (isProtected) text = 'Protected';
  else if (p.flags.git_unknown) text = "Git can't read it";
  else if (p.state === 'alive') text = 'In use: not cleaned';
  else if (enabled) text = `Free ${sizeText(bytes)}`;
  else text = 'Nothing to free';
  return { text, enabled };
}

// Backspace or Delete on a picked project alone opens the clean sheet only for this.
export function canFreeAlone(p: Project, isProtected: boolean): boolean {
  return p.state !== 'alive' && !p.flags.git_unknown && !isProtected && rebuildableBytes(p) >= MB;
}

export function aliveNote(p: Project, now: number): string {
  return (
    `You touched it ${shortAge(p.last_activity_at, now)} ago, so DustPail won't clean it. ` +
    `After 14 quiet days it can free its ${sizeText(rebuildableBytes(p))} of packages and build files.`
  );
}

// The "Unsaved work" note, or null when there is nothing to save. Where git couldn't read
// the history, unpushed commits are only possible, not known.
export function unsavedNote(p: Project): string | null {
  const dirty = p.flags.dirty;
  const unpushed = p.flags.unpushed && p.flags.has_remote && !p.flags.git_unknown;
  if (!p.flags.git || !(dirty || unpushed)) return null;
  const first = dirty
    ? `${countText(p.flags.dirty_files, 'file')} changed and not committed`
    : 'Commits that were never pushed';
  return `${first}${dirty && unpushed ? ', and commits that were never pushed' : ''}. Your agent can save it in one go.`;
}

// Where git couldn't read the repository: what the person sees in place of where they left
// off, and why it is left alone.
export const UNREAD_LEFT_OFF = "Unknown: git couldn't read this repository.";
export const UNREAD_NOTE =
  "Its commits, when it was last worked on and whether its work is pushed can't be seen, so DustPail won't clean it. " +
  'Scan again once git works in it (is its history on a drive or in a folder that moved?).';

export function protectToast(p: Project, on: boolean): string {
  return on ? `${p.name} is protected. Nothing in it will be cleaned.` : `${p.name} can be cleaned again.`;
}
