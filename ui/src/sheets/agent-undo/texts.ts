// The agent-undo sheet's windows and texts. Pure.
import { countText } from '../../lib/format';
import type { AgentUndoPlan } from '../../lib/types';
import { MACHINE } from '../../lib/platform';

export interface UndoWindow {
  label: string;
  minutes: (now: Date) => number;
}

// The minutes since local midnight, rounded up, at least 5.
export function minutesToday(now: Date): number {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.max(5, Math.ceil((now.getTime() - midnight.getTime()) / 60_000));
}

export const RANGE_LABEL = 'How far back';
export const WINDOWS: readonly UndoWindow[] = [
  { label: 'Last hour', minutes: () => 60 },
  { label: 'Last 2 hours', minutes: () => 120 },
  { label: 'Today', minutes: minutesToday },
];
export const DEFAULT_WINDOW = 1;

export const title = (name: string) => `Undo recent changes in ${name}`;
export const SUB =
  "For when an agent went the wrong way. Nothing is deleted: commits stay on a backup branch, changes go into git's stash, and Put it back restores both.";
export const LOOKING = 'Looking at the project…';
export const PUSHED = `Some of these commits are already pushed. Undo only changes this ${MACHINE}; GitHub keeps them.`;
export const IGNORED = 'Ignored files like .env stay as they are, and so do commits older than this window.';
export const SHOWN = 12;

// The commits that go back: none without a base.
export const goingBack = (plan: AgentUndoPlan) => (plan.base ? plan.commits : []);
export const commitsBox = (plan: AgentUndoPlan) =>
  `${countText(goingBack(plan).length, 'commit')} on ${plan.branch} go back (kept on a backup branch)`;
export const changesBox = (plan: AgentUndoPlan) =>
  `${countText(plan.change_count, 'uncommitted change')}, all of them, not only the agent's (they go into git's stash)`;
export const more = (n: number) => `and ${n} more`;

// The local time of a commit as two-digit hours and minutes.
export function clock(at: number): string {
  const d = new Date(at * 1000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

// A status line's tag and path: "??" new; D deleted (risk); R renamed; A new (ok); else changed.
export function changeTag(line: string): { tag: string; tone: 'risk' | 'ok' | '' ; path: string } {
  const two = line.slice(0, 2);
  const path = line.slice(3);
  if (two === '??') return { tag: 'new', tone: '', path };
  if (two.includes('D')) return { tag: 'deleted', tone: 'risk', path };
  if (two.includes('R')) return { tag: 'renamed', tone: '', path };
  if (two.includes('A')) return { tag: 'new', tone: 'ok', path };
  return { tag: 'changed', tone: '', path };
}

export const blockedDim = (blocked: string) => blocked.startsWith('Nothing');
