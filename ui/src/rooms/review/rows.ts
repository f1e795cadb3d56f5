// The weekly review's texts and the walk's pure steps.
import { countText, dateText, shortAge, sizeText } from '../../lib/format';
import { backupStatus, rebuildableBytes } from '../../lib/selectors';
import type { Project, ReviewChoice, ReviewView } from '../../lib/types';
import { MACHINE } from '../../lib/platform';

export const MB = 1_000_000;

export const TITLE = 'Weekly review';
export const INTRO = 'One decision each. Nothing is deleted until the end, and only after a preview.';
export const LOADING = "Getting this week's projects…";
export const NOTHING_TITLE = 'Nothing to decide this week.';
export const NOTHING_TEXT = 'No sleeping or dead project needs a decision. Come back next week.';
export const FREE_NOTE = 'The preview shows exactly what goes. Code, .env files and git history stay; undo reinstalls.';
export const SHARE_WEEK = 'Share my week';
export const SHARE_TITLE = 'Share your week';
export const ON_LIST_TITLE = 'On your list';
export const ON_LIST_TEXT = "Projects you said you'd finish. They stay out of the review for a month.";

export const DECISION_WORDS: Record<ReviewChoice, string> = {
  finish: 'finishing',
  snooze: 'snoozed',
  clean: 'clean up',
  skip: 'skipped',
};

// Whether the project has enough to clean for the clean-up decision.
export function cleanable(p: Project): boolean {
  return rebuildableBytes(p) >= MB;
}

export function goesText(p: Project): string {
  return cleanable(p) ? sizeText(rebuildableBytes(p)) : '–';
}

// The class of a project's dot: its decision, "skip" when passed without one, "now" for the
// current one.
export function dotClass(index: number, position: number, decision: ReviewChoice | undefined): string {
  if (index === position) return 'pdot now';
  if (decision) return `pdot ${decision}`;
  return index < position ? 'pdot skip' : 'pdot';
}

// The right side of a side-list row.
export function sideWord(index: number, position: number, p: Project, decision: ReviewChoice | undefined): string {
  if (index < position) return DECISION_WORDS[decision ?? 'skip'];
  return goesText(p);
}

export function queuedLine(snapshot: Project[], decisions: Record<string, ReviewChoice>): string | null {
  const marked = snapshot.filter((p) => decisions[p.path] === 'clean');
  if (marked.length === 0) return null;
  const bytes = marked.reduce((n, p) => n + rebuildableBytes(p), 0);
  return `${sizeText(bytes)} queued to clean. Nothing goes until the preview at the end.`;
}

export function cardKicker(p: Project, now: number): string {
  if (p.state === 'dormant') return `Sleeping · quiet ${shortAge(p.last_activity_at, now)}`;
  return `Dead · ${p.tombstone ? p.tombstone.cause : 'quiet'} · ${shortAge(p.last_activity_at, now)} ago`;
}

export function cardPills(p: Project): string[] {
  const kinds = [...new Set((p.kind ?? []).filter((k) => k !== ''))].slice(0, 5);
  return p.package_manager ? [...kinds, p.package_manager] : kinds;
}

export function cardDates(p: Project): string {
  const last = dateText(p.last_activity_at);
  const born = p.born_at ? dateText(p.born_at) : null;
  const dates = born && born !== last ? `${born} → ${last}` : `Last touched ${last}`;
  return p.commit_count > 0 ? `${dates} · ${countText(p.commit_count, 'commit')}` : dates;
}

export type CodeNote = { text: string; tone: 'risk' | 'warn' | 'ok' };

export function codeNote(p: Project): CodeNote {
  if (backupStatus(p).tone === 'risk') {
    return { text: `Only on this ${MACHINE}. Cleaning won't touch it, but if this disk dies, it's gone.`, tone: 'risk' };
  }
  if (p.flags.dirty) return { text: `${countText(p.flags.dirty_files, 'unsaved file')}. Cleaning leaves them exactly as they are.`, tone: 'warn' };
  if (p.flags.unpushed) return { text: "Some commits aren't pushed yet. Cleaning leaves them.", tone: 'warn' };
  return { text: 'Backed up on GitHub (or wherever you push it). Cleaning can\'t touch it.', tone: 'ok' };
}

export function cleanButton(p: Project): string {
  return cleanable(p) ? `Clean up ${sizeText(rebuildableBytes(p))} ` : 'Clean up ';
}

export function endHeading(snapshotEmpty: boolean, view: ReviewView): string {
  if (snapshotEmpty && view.week.reviewed === 0) return NOTHING_TITLE;
  return `Week ${view.week.week}: you made the call on ${countText(view.week.reviewed, 'project')}.`;
}

export function endTiles(view: ReviewView): { value: number; label: string }[] {
  const w = view.week;
  const tiles = [
    { value: w.finish.length, label: 'finishing' },
    { value: w.cleaned.length, label: 'cleaning up' },
    { value: w.snoozed, label: 'snoozed' },
  ];
  if (w.streak > 1) tiles.push({ value: w.streak, label: 'weeks in a row' });
  return tiles;
}

export function freeButton(marked: Project[]): string {
  const bytes = marked.reduce((n, p) => n + rebuildableBytes(p), 0);
  return `Free ${sizeText(bytes)} from ${countText(marked.length, 'project')}…`;
}

// What a key does in the walk, or null when it is left alone.
export type KeyAction = { choice: ReviewChoice; days: number | null } | 'back' | null;

export function keyAction(key: string, shift: boolean, p: Project): KeyAction {
  switch (key.toLowerCase()) {
    case 'f':
      return { choice: 'finish', days: null };
    case 's':
      return { choice: 'snooze', days: shift ? 30 : 7 };
    case 'c':
      return cleanable(p) ? { choice: 'clean', days: null } : null;
    case 'arrowright':
      return { choice: 'skip', days: null };
    case 'arrowleft':
      return 'back';
    default:
      return null;
  }
}
