// What the views read out of the scan report, the disk facts and the process list.
import { countText, sizeText } from './format';
import type { Disk, Finding, Process, Project, ScanReport, Settings } from './types';
import { MACHINE } from './platform';

const MB = 1_000_000;
const GB = 1_000_000_000;

const sum = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0);

// What the cleans in the history list gave back and still hold: undone ones aside.
export function backSoFar(entries: ReadonlyArray<{ bytes: number; undone: boolean }> | null): number {
  return (entries ?? []).filter((e) => !e.undone).reduce((a, e) => a + (e.bytes || 0), 0);
}

// Bytes a project gets back by rebuilding its dependency and build folders.
export function rebuildableBytes(p: Project): number {
  return sum(p.findings.filter((f) => f.detector === 'regenerable_dir' && f.tier === 'regenerable').map((f) => f.bytes));
}

// Folders no clean ever touches: the protected list and the settings' skipped folders.
// A project is kept when one of them is the project's folder, holds it or lies inside it.
export function isKept(path: string, kept: readonly string[]): boolean {
  const inside = (a: string, root: string) => a.startsWith(`${root.replace(/\/+$/, '')}/`);
  return kept.some((k) => k === path || inside(path, k) || inside(k, path));
}

// The kept folders out of the protected list and the settings.
export function keptFolders(protectedPaths: readonly string[], settings: Settings | null): string[] {
  const excluded = settings?.excluded;
  const skipped = Array.isArray(excluded) ? excluded.filter((x): x is string => typeof x === 'string') : [];
  return [...protectedPaths, ...skipped];
}

// Whether a clean leaves the project out whatever it holds: it is kept, or something
// runs in it (the clean's plan says so as "protected" and "something is running in it").
export function leftAlone(p: Project, kept: readonly string[]): boolean {
  return p.flags.running || isKept(p.path, kept);
}

export interface WorktreeEntry {
  project: Project;
  finding: Finding;
}

// Linked worktrees whose branch is merged: copies an agent left behind. Those of kept
// projects stay.
export function mergedWorktrees(report: ScanReport, kept: readonly string[] = []): WorktreeEntry[] {
  return report.projects.filter((p) => !isKept(p.path, kept)).flatMap((project) =>
    project.findings
      .filter((f) => f.detector === 'worktree' && f.tier === 'regenerable' && f.bytes > 0)
      .map((finding) => ({ project, finding })),
  );
}

// The sleeping projects a clean could free, largest first.
export function sleepingProjects(report: ScanReport, kept: readonly string[] = []): Project[] {
  return report.projects
    .filter((p) => p.state === 'dormant' && rebuildableBytes(p) >= MB && !leftAlone(p, kept))
    .sort((a, b) => rebuildableBytes(b) - rebuildableBytes(a));
}

export function deadProjects(report: ScanReport): Project[] {
  return report.projects.filter((p) => p.state === 'dead');
}

// What a clean of all dead projects frees: their rebuildable folders, kept projects and
// those something runs in aside.
export function deadBytes(report: ScanReport, kept: readonly string[] = []): number {
  return sum(deadProjects(report).filter((p) => !leftAlone(p, kept)).map(rebuildableBytes));
}

// Caches cleared by hand from the Space screen, not by a plan.
const HAND_CLEARED = new Set(['pnpm', 'simulators', 'docker']);

const cleanerOf = (f: Finding): string | null => f.cleaner ?? null;

// The caches a plan clears: those whose tool can clear them now.
export function packageCaches(report: ScanReport): Finding[] {
  return waitingCaches(report, false);
}

// The package caches whose tool can't clear them now (it isn't installed, or isn't safe).
export function blockedCaches(report: ScanReport): Finding[] {
  return waitingCaches(report, true);
}

function waitingCaches(report: ScanReport, blocked: boolean): Finding[] {
  return report.global_findings.filter((f) => {
    const cleaner = cleanerOf(f);
    return cleaner !== null && !HAND_CLEARED.has(cleaner) && !!f.cannot_clear === blocked;
  });
}

export function alsoBigCaches(report: ScanReport): Finding[] {
  return report.global_findings
    .filter((f) => {
      const cleaner = cleanerOf(f);
      return (cleaner === null || HAND_CLEARED.has(cleaner)) && f.bytes >= GB;
    })
    .sort((a, b) => b.bytes - a.bytes);
}

export type PlanId = 'worktrees' | 'sleeping' | 'caches' | 'dead';
export type Tint = 'sky' | 'butter' | 'mint' | 'lavender';

export interface Plan {
  id: PlanId;
  title: string;
  detail: string;
  bytes: number;
  action: string;
  tint: Tint;
  icon: string;
  upTo: boolean;
}

const PLAN_FLOOR = 250_000_000;

function worktreesPlan(report: ScanReport, kept: readonly string[]): Plan {
  const trees = mergedWorktrees(report, kept);
  const perProject = new Map<Project, number>();
  for (const { project } of trees) perProject.set(project, (perProject.get(project) ?? 0) + 1);
  let most: [Project, number] | undefined;
  for (const entry of perProject) if (!most || entry[1] > most[1]) most = entry;
  const where = most && most[1] > 2 ? `, ${most[1]} in ${most[0].name}` : '';
  return {
    id: 'worktrees',
    title: 'Merged AI worktrees',
    detail: `${countText(trees.length, 'copy')} left by agents${where}. Ones with .env files or recent work stay.`,
    bytes: sum(trees.map((t) => t.finding.bytes)),
    action: 'Review',
    tint: 'sky',
    icon: 'worktrees',
    upTo: true,
  };
}

function sleepingPlan(report: ScanReport, kept: readonly string[]): Plan {
  const sleeping = sleepingProjects(report, kept);
  return {
    id: 'sleeping',
    title: 'Dependencies in sleeping projects',
    detail: `${countText(sleeping.length, 'project')} quiet 14 to 45 days. You pick which.`,
    bytes: sum(sleeping.map(rebuildableBytes)),
    action: 'Pick',
    tint: 'butter',
    icon: 'moon',
    upTo: false,
  };
}

function cachesPlan(report: ScanReport): Plan {
  const caches = packageCaches(report);
  const names = caches
    .slice(0, 4)
    .map((f) => f.label.replace(/ (?:cache|store)$/, ''))
    .join(', ');
  const blocked = sum(blockedCaches(report).map((f) => f.bytes));
  const waiting = blocked >= MB ? ` ${sizeText(blocked)} more can't be cleared now.` : '';
  return {
    id: 'caches',
    title: 'Package caches',
    detail:
      (caches.length > 0 ? `${names} caches. They download again when needed.` : 'They download again when needed.') +
      waiting,
    bytes: sum(caches.map((f) => f.bytes)),
    action: 'Clear',
    tint: 'mint',
    icon: 'outside',
    upTo: false,
  };
}

function deadPlan(report: ScanReport, kept: readonly string[]): Plan {
  const dead = deadProjects(report).filter((p) => rebuildableBytes(p) >= MB && !leftAlone(p, kept));
  return {
    id: 'dead',
    title: 'Dead projects',
    detail: `${countText(dead.length, 'project')} with no work for 45+ days. Code and .env stay.`,
    bytes: sum(dead.map(rebuildableBytes)),
    action: 'Review',
    tint: 'lavender',
    icon: 'graveyard',
    upTo: false,
  };
}

// The four plans, the largest first. Each counts what its clean would take: nothing of the
// kept folders, nor of projects something runs in.
function everyPlan(report: ScanReport, kept: readonly string[]): Plan[] {
  return [worktreesPlan(report, kept), sleepingPlan(report, kept), cachesPlan(report), deadPlan(report, kept)].sort(
    (a, b) => b.bytes - a.bytes,
  );
}

// At most four plans of 250 MB or more, the largest first.
export function cleaningPlans(report: ScanReport, kept: readonly string[] = []): Plan[] {
  return everyPlan(report, kept).filter((p) => p.bytes >= PLAN_FLOOR);
}

// The plans under 250 MB that still free a megabyte or more, the largest first: too small for
// the headline, but a clean would free them all the same.
export function smallPlans(report: ScanReport, kept: readonly string[] = []): Plan[] {
  return everyPlan(report, kept).filter((p) => p.bytes >= MB && p.bytes < PLAN_FLOOR);
}

export function bigWorktreePlan(plans: readonly Plan[]): boolean {
  return plans.some((p) => p.upTo && p.bytes >= GB);
}

// What can go without asking project by project: every kept plan but the sleeping one.
export function canGoTotal(plans: readonly Plan[]): number {
  return sum(plans.filter((p) => p.id !== 'sleeping').map((p) => p.bytes));
}

// What can go, as every headline says it (Today's band, the tray panel): the can-go total and
// whether "up to" goes before it; null when nothing can go.
export interface CanGo {
  bytes: number;
  upTo: boolean;
}
export function canGoHeadline(plans: readonly Plan[]): CanGo | null {
  const bytes = canGoTotal(plans);
  return bytes > 0 ? { bytes, upTo: bigWorktreePlan(plans) } : null;
}

export interface Segment {
  label: string;
  bytes: number;
  color: string;
}

export function diskBreakdown(report: ScanReport, disk: Disk | null): Segment[] {
  const byState = (state: Project['state']) =>
    sum(report.projects.filter((p) => p.state === state).map((p) => p.total_bytes));
  const segments: Segment[] = [
    { label: "Projects you're working on", bytes: byState('alive'), color: 'var(--lilac)' },
    { label: 'Sleeping projects', bytes: byState('dormant'), color: '#ffd86b' },
    { label: 'Dead projects', bytes: byState('dead'), color: 'var(--mint)' },
    { label: 'Caches and Docker', bytes: sum(report.global_findings.map((f) => f.bytes)), color: '#ff9fbd' },
  ];
  if (disk) {
    const used = disk.total - disk.free;
    const rest = Math.max(0, used - sum(segments.map((s) => s.bytes)));
    segments.push({ label: 'Everything else', bytes: rest, color: '#8f8eaa' });
  }
  return segments.filter((s) => s.bytes > 0);
}

// Git projects whose facts git couldn't read are left out: whether they have a remote is unknown.
export function onlyOnThisMac(report: ScanReport): Project[] {
  return report.projects.filter((p) => !p.flags.git_unknown && !p.flags.has_remote && (p.commit_count > 0 || !p.flags.git));
}

export function unsavedProjects(report: ScanReport): Project[] {
  return report.projects.filter(
    (p) => p.flags.git && (p.flags.dirty || (p.flags.unpushed && p.flags.has_remote && p.commit_count >= 1)),
  );
}

export type Tone = 'risk' | 'warn' | 'ok';

// A project in git with commits and no remote: every screen says it in these words.
export const ONLY_HERE = `only on this ${MACHINE}`;

export function backupStatus(p: Project): { label: string; tone: Tone } {
  if (!p.flags.git) return { label: 'not in git', tone: 'risk' };
  if (p.flags.git_unknown) return { label: "git can't read it", tone: 'warn' };
  if (!p.flags.has_remote) return { label: p.commit_count > 0 ? ONLY_HERE : 'no commits', tone: 'risk' };
  if (p.commit_count === 0) return { label: 'no commits', tone: 'risk' };
  if (p.flags.dirty) return { label: 'unsaved changes', tone: 'warn' };
  if (p.flags.unpushed) return { label: 'not pushed', tone: 'warn' };
  return { label: 'backed up', tone: 'ok' };
}

// Not those git couldn't read: where they were left off is unknown.
export function recentProjects(report: ScanReport, count = 3): Project[] {
  return report.projects
    .filter((p) => p.state !== 'dead' && !p.flags.git_unknown)
    .sort((a, b) => (a.last_activity_at < b.last_activity_at ? 1 : a.last_activity_at > b.last_activity_at ? -1 : 0))
    .slice(0, count);
}

// A prompt the user hands their agent to commit and push what's left in a project.
export function saveMyWorkPrompt(p: Project, now: Date = new Date()): string {
  const day = now.toISOString().slice(0, 10);
  return [
    `Save my work in this repo (${p.name}).`,
    "1) Look at what's uncommitted (git status, git diff) and which commits aren't pushed yet.",
    '2) Group the changes into a few clear commits with short messages.',
    '3) Never commit secrets: .env files, keys and tokens go in .gitignore instead. If you find one already committed, stop and tell me.',
    `4) If something looks unfinished or broken, commit it on a branch named wip/${day} instead of the main branch, and say so.`,
    p.flags.has_remote
      ? '5) Push to the remote.'
      : "5) This repo has no remote yet: don't create one, just tell me it's committed.",
  ].join('\n');
}

export type GroupId = 'duplicates' | 'ai' | 'dev' | 'other';

export interface ProcessGroup {
  id: GroupId;
  title: string;
  note: string;
  processes: Process[];
  fix: Process[];
  fixLabel?: string;
  tint?: Tint;
}

// Development servers of one project running the same command more than once;
// digits are ignored so that ports and ids in the command don't tell them apart.
function duplicateSets(processes: readonly Process[]): Process[][] {
  const sets = new Map<string, Process[]>();
  for (const p of processes) {
    if (p.kind !== 'dev_server') continue;
    const owner = p.project_id ?? p.cwd;
    if (owner === null || owner === undefined) continue;
    const key = JSON.stringify([owner, p.name, p.command.replace(/\d+/g, '#')]);
    const set = sets.get(key);
    if (set) set.push(p);
    else sets.set(key, [p]);
  }
  return [...sets.values()].filter((s) => s.length > 1);
}

function byProjectThenUptime(a: Process, b: Process): number {
  const an = a.project_name ?? '';
  const bn = b.project_name ?? '';
  if (an !== bn) return an < bn ? -1 : 1;
  return a.uptime_secs - b.uptime_secs;
}

export function processGroups(processes: readonly Process[]): ProcessGroup[] {
  const sets = duplicateSets(processes);
  const inSet = new Set(sets.flat());
  const olderCopies = sets.flatMap((set) => {
    const newest = set.reduce((keep, p) => (p.uptime_secs < keep.uptime_secs ? p : keep));
    return set.filter((p) => p !== newest);
  });
  const ai = processes.filter((p) => p.kind === 'mcp_server' || p.kind === 'headless_browser');
  const dev = processes.filter((p) => p.kind === 'dev_server' && !inSet.has(p));
  const groups: ProcessGroup[] = [
    {
      id: 'duplicates',
      title: 'Duplicates',
      note: 'Same project, same command, more than once. The newest stays.',
      processes: [...inSet].sort(byProjectThenUptime),
      fix: olderCopies,
      fixLabel: `Stop ${olderCopies.length} older…`,
      tint: 'butter',
    },
    {
      id: 'ai',
      title: 'AI helpers',
      note: 'MCP servers and headless browsers started by AI apps and tests.',
      processes: ai,
      fix: ai.filter((p) => p.zombie),
      fixLabel: 'Stop leftovers…',
      tint: 'butter',
    },
    {
      id: 'dev',
      title: 'Dev servers',
      note: "Projects you're running.",
      processes: dev,
      fix: dev.filter((p) => p.zombie),
      fixLabel: 'Stop leftovers…',
    },
    {
      id: 'other',
      title: 'Models and Docker',
      note: 'Never stopped by DustPail.',
      processes: processes.filter((p) => p.kind === 'model_server' || p.kind === 'docker'),
      fix: [],
    },
  ];
  return groups.filter((g) => g.processes.length > 0);
}

export function leftoverPids(groups: readonly ProcessGroup[]): number[] {
  return [...new Set(groups.flatMap((g) => g.fix.map((p) => p.pid)))];
}

export function firstFreePort(processes: readonly Process[]): number {
  const taken = new Set(processes.flatMap((p) => p.ports));
  let port = 3000;
  while (taken.has(port)) port++;
  return port;
}
