// The History screen's texts: one row per past clean or cache clearing, the heading, and
// the undo sheet by phase. Pure: the current time is an argument.
import { folderAndTreeCounts, namesAndMore, sizeText, timeAgo } from '../../lib/format';
import { backSoFar } from '../../lib/selectors';
import type { HistoryEntry } from '../../lib/types';

export const isCaches = (e: HistoryEntry) => e.kind === 'caches';

export function kindLabel(e: HistoryEntry): string {
  if (isCaches(e)) return 'Caches';
  return e.worktrees > 0 && e.folders === 0 ? 'Worktrees' : 'Projects';
}

export function namesText(e: HistoryEntry): string {
  return namesAndMore(e.names, e.names.length, e.more);
}

export function metaText(e: HistoryEntry, now: number): string {
  const what = isCaches(e)
    ? 'downloads again when needed'
    : folderAndTreeCounts(e.folders, e.worktrees);
  return `${timeAgo(e.when, now)} · ${what}`;
}

export type RightSide = 'no undo' | 'undone' | 'undo';

export function rightSide(e: HistoryEntry): RightSide {
  if (isCaches(e)) return 'no undo';
  return e.undone ? 'undone' : 'undo';
}

export function heading(entries: readonly HistoryEntry[] | null): string {
  const bytes = backSoFar(entries);
  return bytes > 0 ? `${sizeText(bytes)} back so far.` : 'Every clean, and how to take it back.';
}

export const INTRO =
  "Every clean can be taken back. Each folder is written down before it's deleted. Undo reinstalls dependencies and brings worktrees back; build folders rebuild on their own.";
