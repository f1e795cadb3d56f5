// The Safety screen's texts and what it reads out of the leak report, the guard status,
// the agents' summary and the key-changed ticks. Pure.
import { countText, dateText } from '../../lib/format';
import type { GuardStatus, LeakProject, LeakReport } from '../../lib/types';
import { MACHINE } from '../../lib/platform';
import { VISIBILITY_UNKNOWN, visibilityUnknown } from '../../shell/leaks';

export type Tone = 'mint' | 'butter' | 'rose';

export interface CheckRow {
  id: 'keys' | 'backup' | 'mcp' | 'guard';
  tone: Tone;
  title: string;
  detail: string;
  action?: { label: string; does: 'leaks' | 'check' | 'projects' | 'agents' | 'guard' };
}

// From `agents_get`: flagged servers and all servers, or a failed read.
export type AgentsSummary = { failed: true } | { failed: false; flagged: number; servers: number };

// ---- Ticks ("dp-keys-changed") -------------------------------------------------------------

export const TICKS_KEY = 'dp-keys-changed';
export type Ticks = Record<string, string>;

export function readTicks(storage: Pick<Storage, 'getItem'> | null): Ticks {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(TICKS_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Ticks = {};
    for (const [k, v] of Object.entries(parsed)) if (typeof v === 'string') out[k] = v;
    return out;
  } catch {
    return {};
  }
}

export function writeTicks(storage: Pick<Storage, 'setItem'> | null, ticks: Ticks): void {
  try {
    storage?.setItem(TICKS_KEY, JSON.stringify(ticks));
  } catch {
    // A failed write only loses the tick.
  }
}

// The history signature, "#", then every finding as "kind|file", sorted, joined by ",".
export function cardSignature(report: LeakReport, p: LeakProject): string {
  const findings = p.findings.map((f) => `${f.kind}|${f.file}`).sort();
  return `${report.sigs?.[p.path] ?? ''}#${findings.join(',')}`;
}

export const ticked = (report: LeakReport, p: LeakProject, ticks: Ticks) => ticks[p.path] === cardSignature(report, p);

// ---- The report's projects ---------------------------------------------------------------

export const isKeyProject = (p: LeakProject) => p.findings.some((f) => f.severity === 'high');
export const keyProjectsOf = (r: LeakReport | null) => (r?.projects ?? []).filter(isKeyProject);
export const testKeyProjectsOf = (r: LeakReport | null) => (r?.projects ?? []).filter((p) => !isKeyProject(p));

// ---- Check rows --------------------------------------------------------------------------

export interface RowsInput {
  report: LeakReport | null;
  ticks: Ticks;
  hasScan: boolean;
  onlyHere: number;
  agents: AgentsSummary | null;
  guard: GuardStatus | null;
}

export function checkRows(i: RowsInput): CheckRow[] {
  const rows: CheckRow[] = [keysRow(i), backupRow(i.onlyHere)];
  if (i.agents) rows.push(mcpRow(i.agents));
  if (i.guard) rows.push(guardRow(i.guard));
  return rows;
}

function keysRow({ report, ticks, hasScan }: RowsInput): CheckRow {
  if (!report) {
    return {
      id: 'keys',
      tone: 'butter',
      title: 'Keys in git: not checked yet',
      detail: `Reads every project's history on this ${MACHINE}. Only file names are shown.`,
      action: hasScan ? { label: 'Check', does: 'check' } : undefined,
    };
  }
  const keys = keyProjectsOf(report);
  if (keys.length === 0) {
    return { id: 'keys', tone: 'mint', title: 'No leaked keys', detail: `${countText(report.checked ?? 0, 'project')} checked ${dateText(report.at ?? '')}.` };
  }
  const open = keys.filter((p) => !ticked(report, p, ticks));
  if (open.length === 0) {
    return {
      id: 'keys',
      tone: 'butter',
      title: 'Keys changed; history still to clean',
      detail: 'Take them out of the history, then check again.',
      action: { label: 'See', does: 'leaks' },
    };
  }
  const pub = open.filter((p) => p.public === true).length;
  const detail =
    pub > 0 ? 'Public keys get found by bots within minutes.' : open.some(visibilityUnknown) ? VISIBILITY_UNKNOWN : 'Not public, but worth changing.';
  return {
    id: 'keys',
    tone: pub > 0 ? 'rose' : 'butter',
    title: `Keys in git: ${countText(open.length, 'project')}${pub > 0 ? `, ${pub} public` : ''}`,
    detail,
    action: { label: 'Fix', does: 'leaks' },
  };
}

function backupRow(onlyHere: number): CheckRow {
  if (onlyHere > 0) {
    return {
      id: 'backup',
      tone: 'rose',
      title: `Code only on this ${MACHINE}: ${countText(onlyHere, 'project')}`,
      detail: "Never pushed anywhere. If this disk dies, it's gone.",
      action: { label: 'Back up', does: 'projects' },
    };
  }
  return { id: 'backup', tone: 'mint', title: 'Every project is backed up', detail: 'All of them are pushed somewhere.' };
}

function mcpRow(a: AgentsSummary): CheckRow {
  const detail = 'Tools your agents can run with your permissions.';
  if (a.failed) {
    return { id: 'mcp', tone: 'butter', title: "Couldn't read your agents' settings", detail: "So MCP servers weren't checked this time.", action: { label: 'Open', does: 'agents' } };
  }
  if (a.flagged > 0) return { id: 'mcp', tone: 'butter', title: `MCP servers: ${a.flagged} worth a look`, detail, action: { label: 'See', does: 'agents' } };
  return {
    id: 'mcp',
    tone: 'mint',
    title: a.servers > 0 ? `MCP servers: ${a.servers}, all fine` : 'No MCP servers set up',
    detail,
    action: { label: 'Open', does: 'agents' },
  };
}

function guardRow(g: GuardStatus): CheckRow {
  if (g.on && !g.damaged) {
    return {
      id: 'guard',
      tone: 'mint',
      title: 'Leak guard is on',
      detail: g.blocked > 0 ? `Stopped ${countText(g.blocked, 'commit')} so far.` : `Every commit on this ${MACHINE} is checked first.`,
    };
  }
  return {
    id: 'guard',
    tone: 'butter',
    title: g.damaged ? 'Leak guard needs a repair' : 'Leak guard is off',
    detail: "Stops keys before they're committed.",
    action: { label: g.damaged ? 'Repair' : 'Turn on', does: 'guard' },
  };
}

// ---- Header ------------------------------------------------------------------------------

export function header(rows: readonly CheckRow[], report: LeakReport | null): { band: Tone; title: string; text: string } {
  const needs = rows.filter((r) => r.tone !== 'mint').length;
  const rose = rows.some((r) => r.tone === 'rose');
  return {
    band: rose ? 'rose' : needs > 0 ? 'butter' : 'mint',
    title: needs === 0 ? "You're safe." : rose ? `${countText(needs, 'thing')} to fix. One can't wait.` : `${countText(needs, 'thing')} worth a look.`,
    text:
      (report ? `Keys checked ${dateText(report.at ?? '')}. ` : '') +
      `DustPail reads your projects on this ${MACHINE} and shows only where a key is and what kind. It never shows or sends a key.`,
  };
}

export function checkButton(checking: boolean, report: LeakReport | null): string {
  return checking ? 'Checking…' : report ? 'Check again' : 'Check my projects';
}

// ---- Leak cards ----------------------------------------------------------------------------

export interface Visibility {
  label: string;
  tone: Tone | 'calm';
  line: string;
}

export function visibility(p: LeakProject): Visibility {
  const r = p.remote;
  const where = r ? (r.owner && r.repo ? `${r.host}/${r.owner}/${r.repo}` : r.host) : '';
  if (p.public === true) {
    return { label: 'Public on GitHub', tone: 'rose', line: `Anyone can read it at ${where}. Change the keys now: bots scan public repos within minutes.` };
  }
  if (p.pushed && p.public === false) {
    return { label: 'Private on GitHub', tone: 'butter', line: `Private at ${where}, so only people with access can see it. Still worth changing.` };
  }
  // A remote that is a path (git's "local" host) is a folder on this computer: pushed all the
  // same, but nothing says it went anywhere else.
  if (p.pushed && r?.host === 'local') {
    return { label: 'Pushed to a local folder', tone: 'butter', line: `Its remote is a folder on this ${MACHINE}. Change the keys, to be safe.` };
  }
  // A remote whose host couldn't be read (a file:// address among them) may be anywhere,
  // this computer too: pushed, but nothing is claimed of where it went.
  if (p.pushed && r?.host === 'unknown') {
    return { label: 'Pushed to a remote', tone: 'butter', line: 'Change the keys, to be safe.' };
  }
  if (p.pushed) return { label: `Pushed to ${r?.host ?? 'a remote'}`, tone: 'butter', line: `It left this ${MACHINE}. Change the keys, to be safe.` };
  return { label: `Only on this ${MACHINE}`, tone: 'calm', line: 'Never pushed, so nobody else has it. Take it out of the history before the first push.' };
}

export function progressLine(done: number, total: number, name: string): string {
  return (total === 0 ? 'Starting…' : `${done} of ${total}`) + (name ? ` · ${name}` : '');
}

export function notChecked(skipped: readonly [string, string][]): string | null {
  if (skipped.length === 0) return null;
  const shown = skipped.slice(0, 5).map(([n, why]) => `${n} (${why})`).join(', ');
  return `Not checked: ${shown}${skipped.length > 5 ? ` and ${skipped.length - 5} more` : ''}.`;
}

export function guardText(on: boolean): string {
  return on
    ? `Every git commit on this ${MACHINE} gets checked first. One with a .env file or a live key is stopped, with what to fix.`
    : `Stop keys before they're committed. Every git commit on this ${MACHINE}, yours and your agents', gets checked first.`;
}

export function guardStopped(g: GuardStatus): string | null {
  if (g.blocked <= 0 || !g.last) return null;
  return `Stopped ${countText(g.blocked, 'commit')} so far. Latest: ${g.last[1]}, ${g.last[0]}.`;
}

export const GUARD_DAMAGED =
  "Its files were removed or overwritten (by a hook installer, or a cleanup), so commits aren't checked. Repair puts them back.";
export const guardOther = (path: string) => `git already uses a global hooks folder (${path}), so Guard can't sit in front of it.`;
export const GUARD_ON_TOAST = `Leak guard is on. Every commit on this ${MACHINE} is checked first.`;
export const GUARD_OFF_TOAST = 'Leak guard is off.';
