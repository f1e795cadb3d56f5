// The undo sheet's texts by phase. Pure, so a table of tests reads every text it shows.
import { countText } from '../../lib/format';
import type { UndoOutcome, UndoPreview } from '../../lib/types';

export type UndoPhase = 'preview' | 'running' | 'done';

export function undoTitle(phase: UndoPhase, preview: UndoPreview): string {
  if (phase === 'done') return 'Undo finished';
  if (preview.steps.length > 0) return `Run ${countText(preview.steps.length, 'command')} to bring things back?`;
  return 'Nothing to reinstall';
}

export function undoSub(phase: UndoPhase, preview: UndoPreview, outcomes: readonly UndoOutcome[]): string {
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
