// The clean sheet's records and texts, by phase. Pure, so the tables of tests can read
// every text the sheet shows.
import { countText, folderAndTreeCounts, sizeText } from '../../lib/format';
import { ANSWER_TITLE, answerSub } from '../../kit/runPhase';
import { kindOf } from './kinds';
import { groupFolders } from './groups';
import type { ErrorKind } from '../../lib/errors';
import type { CleanEvent, CleanOutcome, CleanPreview, CleanPreviewProject } from '../../lib/types';

export interface Request {
  names: string[]; // empty: every dead project
  worktrees: boolean;
  sleeping: boolean;
}

// ---- Progress ----

export const EVENTS_KEPT = 200;
export const EVENTS_SHOWN = 14;

export interface Progress {
  events: CleanEvent[]; // newest first
  freed: number;
}

export const NO_PROGRESS: Progress = { events: [], freed: 0 };

export function withEvent(p: Progress, e: CleanEvent): Progress {
  return {
    events: [e, ...p.events].slice(0, EVENTS_KEPT),
    freed: p.freed + (e.kind === 'done' ? e.bytes : 0),
  };
}

// ---- Texts ----

// A job that failed partway (`fault`) did some of its work; any other failure did none.
export function errorTexts(message: string, kind: ErrorKind | null): { title: string; sub: string } {
  if (kind === 'fault') {
    return { title: 'Stopped partway', sub: `${message} Anything already deleted is in History, where you can undo it.` };
  }
  return { title: 'Nothing was deleted', sub: message };
}

export function noTokenSub(r: Pick<Request, 'worktrees' | 'sleeping'>): string {
  if (r.worktrees) return 'No merged worktree can go right now. Ones with changes, .env files or recent use stay.';
  if (r.sleeping) return 'These projects were touched in the last 14 days, so they stay.';
  return 'Only dead projects (no work for 45+ days) are cleaned, and only folders that come back with one command.';
}

export function previewTitle(p: CleanPreview): string {
  return `Free ${sizeText(p.bytes)} from ${countText(p.projects.length, 'project')}`;
}

export function runTooltip(p: CleanPreview): string {
  return `Removes ${folderAndTreeCounts(p.folders, p.worktrees)} inside these projects. The projects stay.`;
}

// The single-project what-goes panel stands in for the plan rows when the preview holds
// exactly one project and it has folders.
export function singleProject(p: CleanPreview): CleanPreviewProject | null {
  return p.projects.length === 1 && p.projects[0].folders.length > 0 ? p.projects[0] : null;
}

export function planRowLine(p: CleanPreviewProject): string {
  const parts: string[] = [];
  if (p.worktrees > 0) parts.push(countText(p.worktrees, 'merged worktree'));
  for (const g of groupFolders(p.folders)) parts.push(`${kindOf(g.kind).title} ${sizeText(g.bytes)}`);
  return parts.join(' · ');
}

export function comesBackRows(p: CleanPreview): Array<{ way: string; mono: boolean; count: string }> {
  return p.comes_back.map(([way, n]) => ({ way, mono: !way.startsWith('rebuilds'), count: countText(n, 'folder') }));
}

const HELD_SHOWN = 8;

export interface KeptWorktrees {
  heading: string; // "Worktrees kept "
  count: string; // dimmed
  rows: string[];
  more: string | null;
  recent: string | null;
}

export function keptWorktrees(p: CleanPreview): KeptWorktrees | null {
  const held = p.held_worktrees;
  if (held.length === 0 && p.recent_worktrees === 0) return null;
  return {
    heading: 'Worktrees kept ',
    count: countText(held.length + p.recent_worktrees, 'worktree'),
    rows: held.slice(0, HELD_SHOWN).map(([label, reason]) => `${label.replace(/^(?:AI|git) worktree /, '')}: ${reason}`),
    more: held.length > HELD_SHOWN ? `and ${held.length - HELD_SHOWN} more` : null,
    recent: p.recent_worktrees > 0 ? `${countText(p.recent_worktrees, 'worktree')} used recently` : null,
  };
}

// Until the person answered the app's question, the sheet says it waits for them.
export function runningTexts(preview: CleanPreview, progress: Progress, answered: boolean): { title: string; sub: string } {
  if (!answered) return { title: ANSWER_TITLE, sub: answerSub('Nothing has been deleted yet.') };
  return {
    title: `Freeing ${sizeText(preview.bytes)}…`,
    sub: `${sizeText(progress.freed)} so far. Each folder is checked again right before it goes.`,
  };
}

// Where the sheet says what Undo brings back: the preview's foot and the done phase's. Said
// only as far as it's true: folders whose restore can't run now are counted out.
export function previewFootNote(p: CleanPreview): string {
  if (!p.no_undo) return 'Logged before each delete. Undo reinstalls.';
  return `Logged before each delete. Undo can't bring back ${countText(p.no_undo, 'folder')}: see the warning.`;
}

export function doneFootNote(o: CleanOutcome): string {
  if (!o.no_undo) return 'Changed your mind? History → Undo reinstalls what was removed.';
  return `Changed your mind? History → Undo reinstalls what was removed, except ${countText(o.no_undo, 'folder')} it can't bring back.`;
}

export function doneTexts(o: CleanOutcome): { title: string; sub: string } {
  return {
    title: `Freed ${sizeText(o.freed)}`,
    sub: `Removed ${countText(o.done, 'dependency or build folder')}. Your projects and code are all still there.`,
  };
}

export const SKIPPED_SHOWN = 30;

export interface DoneLists {
  skippedHeading: string | null;
  skipped: Array<{ what: string; reason: string }>;
  failed: string | null;
}

export function doneLists(o: CleanOutcome): DoneLists {
  return {
    skippedHeading:
      o.skipped.length > 0
        ? `${countText(o.skipped.length, 'folder')} left alone because something changed since the preview:`
        : null,
    skipped: o.skipped.slice(0, SKIPPED_SHOWN).map(([project, label, reason]) => ({
      what: label ? `${project} · ${label}` : project,
      reason,
    })),
    failed:
      o.failed.length > 0
        ? `${countText(o.failed.length, 'folder')} could not be deleted: ` +
          o.failed.map(([project, label, reason]) => `${project}${label ? ` ${label}` : ''} (${reason})`).join('; ')
        : null,
  };
}

export const NEVER_TOUCHED = [
  'Your code, .env files, databases, keys and git history',
  'Unsaved and unpushed work, protected folders, synced folders',
  'Anything a running program has open',
];
