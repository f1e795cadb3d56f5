// The Space screen's texts and arithmetic: the worktrees, sleeping and caches views.
import { countText, sizeText } from '../../lib/format';
import { isKept, rebuildableBytes } from '../../lib/selectors';
import type { Finding, Project, ScanReport } from '../../lib/types';
import type { SpaceView } from '../../shell/rooms';
import { WORDS } from '../../lib/platform';

const MB = 1_000_000;
const sum = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0);

// The room's three views, in the switch at its top: each is reachable from the others.
export const VIEWS_LABEL = 'Space views';
export const VIEWS: ReadonlyArray<{ id: SpaceView; label: string }> = [
  { id: 'worktrees', label: 'Worktrees' },
  { id: 'sleeping', label: 'Sleeping projects' },
  { id: 'caches', label: 'Caches' },
];

// ---- Worktrees ----

export interface WorktreeRow {
  project: Project;
  all: Finding[];
  merged: Finding[];
  mergedBytes: number;
  allBytes: number;
  kept: boolean; // a protected project: the clean leaves its worktrees alone
}

const isMerged = (f: Finding) => f.tier === 'regenerable' && f.bytes > 0;

export function worktreeRows(report: ScanReport, kept: readonly string[] = []): WorktreeRow[] {
  return report.projects
    .map((project) => {
      const all = project.findings.filter((f) => f.detector === 'worktree');
      const merged = all.filter(isMerged);
      const bytes = sum(merged.map((f) => f.bytes));
      return { project, all, merged, mergedBytes: bytes, allBytes: sum(all.map((f) => f.bytes)), kept: isKept(project.path, kept) };
    })
    .filter((r) => r.all.length > 0)
    .sort((a, b) => b.mergedBytes - a.mergedBytes);
}

export const WORKTREES_TEXT =
  "Coding agents make a worktree per task and leave it behind. One whose branch is merged and that has no changes holds nothing new. The branch stays, so any of them can come back. The preview shows the exact amount: worktrees with .env files, settings or recent work are kept.";

// The merged worktrees a clean would take: those of protected projects stay.
const freeable = (rows: readonly WorktreeRow[]) => rows.filter((r) => !r.kept && r.merged.length > 0);

export function worktreesHeading(rows: readonly WorktreeRow[]): string {
  const merged = sum(freeable(rows).map((r) => r.mergedBytes));
  const count = sum(freeable(rows).map((r) => r.merged.length));
  return count > 0 ? `Up to ${sizeText(merged)} in worktrees whose work is already merged.` : 'No merged worktrees to clear.';
}

// The projects "Free all" hands to the clean sheet.
export const freeAllPaths = (rows: readonly WorktreeRow[]): string[] => freeable(rows).map((r) => r.project.path);

export function freeAllLabel(rows: readonly WorktreeRow[]): string | null {
  const count = sum(freeable(rows).map((r) => r.merged.length));
  if (count === 0) return null;
  return count === 1 ? 'Free 1 merged worktree…' : `Free all ${count} merged worktrees…`;
}

export function rowButton(row: WorktreeRow): string {
  if (row.kept) return 'Protected';
  return row.merged.length > 0 ? `Free ${countText(row.merged.length, 'merged worktree')}…` : 'Nothing merged';
}

// The row's line around the merged size, which is drawn in bold green: [before, merged, after].
export function worktreeLine(row: WorktreeRow): [string, string, string] {
  const others = row.all.length - row.merged.length;
  return [
    `${countText(row.all.length, 'worktree')}, ${sizeText(row.allBytes)} in all. `,
    sizeText(row.mergedBytes),
    ` merged and clean; ${countText(others, 'worktree')} with open work stay.`,
  ];
}

// ---- Sleeping ----

export const SLEEPING_TEXT =
  "Quiet 14 to 45 days. Their dependencies and builds reinstall in one step when you come back. Pick the ones you're not coming back to this week. Each is checked again right before: touched in the last 14 days, it's left alone.";

export function sleepingHeading(projects: readonly Project[]): string {
  const bytes = sum(projects.map(rebuildableBytes));
  return bytes > 0 ? `${sizeText(bytes)} in projects you paused.` : 'Nothing to free in projects you paused.';
}

export function sleepingButton(projects: readonly Project[], ticked: ReadonlySet<string>): string {
  const picked = projects.filter((p) => ticked.has(p.path));
  if (picked.length === 0) return 'Pick projects';
  return `Free ${sizeText(sum(picked.map(rebuildableBytes)))} from ${countText(picked.length, 'project')}…`;
}

// ---- Caches ----

// Their sizes are the whole folder's, not what clearing frees.
const WHOLE_FOLDER = new Set(['simulators', 'docker']);
// Not ticked at first: they are cleared only when the person picks them.
const UNTICKED = new Set(['pnpm', 'simulators', 'docker']);

export const CACHES_TEXT =
  `${WORDS.cache_cleaners}. Each is cleared by its own tool, which knows what's still in use. Caches download again when needed.`;
// After copying a cache's command to run by hand.
export const PASTE_IT = `Copied. Paste it in ${WORDS.terminal} when you're ready.`;
export const NOT_MEASURED_TEXT = 'Turn on "Measure caches outside projects" in Settings, then scan again.';
export const WHOLE_FOLDER_TIP = 'Size of the whole folder; the preview shows what can go';

export interface CacheGroups {
  can: Finding[]; // with a cleaner that can clear it now
  blocked: Finding[]; // with a cleaner that can't clear it now (not installed, not safe, …)
  call: Finding[]; // no cleaner, not precious
  kept: Finding[]; // no cleaner, precious
}

export function cacheGroups(report: ScanReport): CacheGroups {
  const sorted = [...report.global_findings].sort((a, b) => b.bytes - a.bytes);
  return {
    can: sorted.filter((f) => f.cleaner && !f.cannot_clear),
    blocked: sorted.filter((f) => f.cleaner && f.cannot_clear),
    call: sorted.filter((f) => !f.cleaner && f.tier !== 'precious'),
    kept: sorted.filter((f) => !f.cleaner && f.tier === 'precious'),
  };
}

// The group of caches whose tool can't clear them now: its title and what they hold.
export const BLOCKED_TITLE = "Can't clear now";
export const blockedLine = (blocked: readonly Finding[]) => `${sizeText(sum(blocked.map((f) => f.bytes)))}, each says why`;

export function startTicks(report: ScanReport): string[] {
  const ids: string[] = [];
  for (const f of cacheGroups(report).can) {
    if (f.cleaner && !f.cannot_clear && f.bytes > 0 && !UNTICKED.has(f.cleaner) && !ids.includes(f.cleaner)) ids.push(f.cleaner);
  }
  return ids;
}

// The ticked cleaners a clearing can take now: a tick stays on a cache whose tool can no longer
// clear it (a clearing that left it as it was, say), or that holds nothing (0 KB), but it counts
// for nothing.
export function pickedCleaners(report: ScanReport, ticked: readonly string[]): string[] {
  const blocked = new Set(cacheGroups(report).blocked.map((f) => f.cleaner));
  const holding = new Set(report.global_findings.filter((f) => f.cleaner && f.bytes > 0).map((f) => f.cleaner));
  return ticked.filter((id) => !blocked.has(id) && holding.has(id));
}

export const wholeFolder = (f: Finding) => !!f.cleaner && WHOLE_FOLDER.has(f.cleaner);

export function shownName(f: Finding): string {
  if (f.cleaner === 'docker') return 'Docker build cache';
  if (f.cleaner === 'simulators') return 'Old iOS simulators';
  return f.label;
}

// A cache's line under its name: why its tool can't clear it now, else its note.
export function noteText(f: Finding): string {
  if (f.cannot_clear) return `${f.cannot_clear.charAt(0).toUpperCase()}${f.cannot_clear.slice(1)}, so it can't be cleared now.`;
  if (f.note) return `${f.note.charAt(0).toUpperCase()}${f.note.slice(1)}.`;
  return f.tier === 'precious' ? 'Kept.' : 'Downloads again when needed.';
}

export interface CacheSums {
  ready: number;
  all: number;
  call: number; // what isn't ready and could be: the person's to pick or clear by hand
  blocked: number; // what no tool can clear now
}

export function cacheSums(report: ScanReport, ticked: readonly string[]): CacheSums {
  const findings = report.global_findings;
  const ready = sum(
    findings
      .filter((f) => f.cleaner && !f.cannot_clear && ticked.includes(f.cleaner) && !WHOLE_FOLDER.has(f.cleaner))
      .map((f) => f.bytes),
  );
  const all = sum(findings.filter((f) => f.tier !== 'precious').map((f) => f.bytes));
  const blocked = sum(cacheGroups(report).blocked.map((f) => f.bytes));
  return { ready, all, call: Math.max(0, all - ready - blocked), blocked };
}

export function cachesHeading(s: CacheSums): string {
  if (s.ready === 0) return `${sizeText(s.all)} in caches outside your projects.`;
  const more = s.call >= MB ? ` ${sizeText(s.call)} more is your call.` : '';
  const waiting = s.blocked >= MB ? ` ${sizeText(s.blocked)} more can't be cleared now.` : '';
  return `${sizeText(s.ready)} ready to clear.${more}${waiting}`;
}

export function clearButton(s: CacheSums, ticked: readonly string[]): string {
  if (ticked.length === 0) return 'Pick a cache';
  if (s.ready > 0) return `Clear up to ${sizeText(s.ready)}…`;
  return `Clear ${countText(ticked.length, 'cache')}…`;
}
