// The History screen's texts: one row per past clean or cache clearing, the heading, and
// the undo sheet by phase. Pure: the current time is an argument.
import { countText, sizeText, timeAgo } from '../../lib/format';

export interface Entry {
  kind: string; // "caches" for a cache clearing, anything else a clean
  run: string;
  names: string[];
  more: number;
  when: string;
  folders: number;
  worktrees: number;
  bytes: number;
  undone: boolean;
}

export interface Step {
  project: string;
  command: string;
  dir: string;
}

export interface UndoPreview {
  token: string | null;
  run?: string | null;
  steps: Step[];
  rebuild_on_their_own: number;
}

export interface Outcome {
  project: string;
  command: string;
  ok: boolean;
  detail: string | null;
}

export const isCaches = (e: Entry) => e.kind === 'caches';

export function kindLabel(e: Entry): string {
  if (isCaches(e)) return 'Caches';
  return e.worktrees > 0 && e.folders === 0 ? 'Worktrees' : 'Projects';
}

export function namesText(e: Entry): string {
  return `${e.names.join(', ')}${e.more > 0 ? ` and ${e.more} more` : ''}`;
}

export function metaText(e: Entry, now: number): string {
  const what = isCaches(e)
    ? 'downloads again when needed'
    : [e.folders > 0 ? countText(e.folders, 'folder') : '', e.worktrees > 0 ? countText(e.worktrees, 'worktree') : '']
        .filter(Boolean)
        .join(' and ');
  return `${timeAgo(e.when, now)} · ${what}`;
}

export type RightSide = 'no undo' | 'undone' | 'undo';

export function rightSide(e: Entry): RightSide {
  if (isCaches(e)) return 'no undo';
  return e.undone ? 'undone' : 'undo';
}

export function backSoFar(entries: readonly Entry[]): number {
  return entries.filter((e) => !e.undone).reduce((a, e) => a + e.bytes, 0);
}

export function heading(entries: readonly Entry[] | null): string {
  const bytes = entries ? backSoFar(entries) : 0;
  return bytes > 0 ? `${sizeText(bytes)} back so far.` : 'Every clean, and how to take it back.';
}

export const INTRO =
  "Every clean can be taken back. Each folder is written down before it's deleted. Undo reinstalls dependencies and brings worktrees back; build folders rebuild on their own.";

// ---- The undo sheet ----

export type UndoPhase = 'preview' | 'running' | 'done';

export function undoTitle(phase: UndoPhase, preview: UndoPreview): string {
  if (phase === 'done') return 'Undo finished';
  if (preview.steps.length > 0) return `Run ${countText(preview.steps.length, 'command')} to bring things back?`;
  return 'Nothing to reinstall';
}

export function undoSub(phase: UndoPhase, preview: UndoPreview, outcomes: readonly Outcome[]): string {
  if (phase === 'done') return `${outcomes.filter((o) => o.ok).length} of ${outcomes.length} worked.`;
  if (preview.steps.length > 0) {
    return 'Installs download packages and run the project\'s own install scripts. Only undo projects you trust.';
  }
  return 'Those folders are already back, or rebuild on their own.';
}

export function runLabel(preview: UndoPreview): string {
  return `Run ${countText(preview.steps.length, 'command')}`;
}

export function rebuildLine(preview: UndoPreview): string | null {
  const n = preview.rebuild_on_their_own;
  return n > 0 ? `${countText(n, 'build folder')} come back the next time you build or run.` : null;
}

// A failed re-preview leaves the sheet with its sentence and a Close button.
export const RECHECK_FAILED = "Couldn't check this clean again";
