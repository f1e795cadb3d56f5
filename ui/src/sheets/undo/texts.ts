// The undo sheet's texts by phase. Pure, so a table of tests reads every text it shows.
import { ANSWER_TITLE, answerSub } from '../../kit/runPhase';
import { agrees, countText } from '../../lib/format';
import type { UndoOutcome, UndoPreview } from '../../lib/types';

// 'asking': the run waits for the person's answer to the app's question.
export type UndoPhase = 'preview' | 'asking' | 'running' | 'done';

// The steps that would fail before starting anything (a tool that isn't installed, a folder
// path install tools misread); each says why.
const blocked = (preview: UndoPreview) => preview.steps.filter((s) => Boolean(s.blocked)).length;
const runnable = (preview: UndoPreview) => preview.steps.length - blocked(preview);

export function undoTitle(phase: UndoPhase, preview: UndoPreview): string {
  if (phase === 'done') return 'Undo finished';
  if (phase === 'asking') return ANSWER_TITLE;
  if (preview.steps.length > 0 && runnable(preview) === 0) {
    return preview.steps.length === 1 ? "Undo can't run this command" : "Undo can't run these commands";
  }
  if (preview.steps.length > 0) return `Run ${countText(preview.steps.length, 'command')} to bring things back?`;
  return 'Nothing to reinstall';
}

export function undoSub(phase: UndoPhase, preview: UndoPreview, outcomes: readonly UndoOutcome[]): string {
  if (phase === 'done') return `${outcomes.filter((o) => o.ok).length} of ${outcomes.length} worked.`;
  if (phase === 'asking') return answerSub('Nothing has run yet.');
  if (preview.steps.length > 0 && runnable(preview) === 0) return 'Nothing will be run. Each one says why.';
  if (preview.steps.length > 0) {
    const cant = blocked(preview);
    const lead = cant > 0 ? `${cant} of them can't run and will fail; each says why. ` : '';
    return `${lead}Installs download packages and run the project's own install scripts. Only undo projects you trust.`;
  }
  return 'Those folders are already back, or rebuild on their own.';
}

export function runLabel(preview: UndoPreview): string {
  return `Run ${countText(runnable(preview), 'command')}`;
}

export function rebuildLine(preview: UndoPreview): string | null {
  const n = preview.rebuild_on_their_own;
  return n > 0 ? `${countText(n, 'build folder')} ${agrees(n, 'comes', 'come')} back the next time you build or run.` : null;
}

// A failed re-preview leaves the sheet with its sentence and a Close button.
export const RECHECK_FAILED = "Couldn't check this clean again";

// One row per command while the undo runs: how it went once its outcome came, the one
// running now, and those still to come. The commands run one at a time in the preview's
// order, each ending with one outcome.
export interface StepStatus {
  project: string;
  command: string;
  state: 'done' | 'failed' | 'running' | 'waiting';
  detail: string | null;
}

export function stepStatuses(preview: UndoPreview, outcomes: readonly UndoOutcome[], answered: boolean): StepStatus[] {
  const rows: StepStatus[] = outcomes.map((o) => ({ project: o.project, command: o.command, state: o.ok ? 'done' : 'failed', detail: o.detail }));
  preview.steps.slice(outcomes.length).forEach((s, i) => {
    rows.push({ project: s.project, command: s.command, state: answered && i === 0 ? 'running' : 'waiting', detail: null });
  });
  return rows;
}

export const STATE_WORD: Record<StepStatus['state'], string> = { done: 'done', failed: 'failed', running: 'running…', waiting: '' };
