// The undo of a past clean: its reinstall commands previewed, run with the preview's
// token, each outcome shown as it comes. The phases are the kit's run-sheet machine; a
// failed or cancelled undo toasts its sentence and shows a fresh preview of the same run.
import { api, jobs } from '../../bridge';
import { Sheet, SheetFoot, awaitingAnswer, useRunSheet } from '../../kit';
import { homePath } from '../../lib/format';
import type { UndoOutcome, UndoPreview } from '../../lib/types';
import type { SheetProps, UndoRequest } from '../../shell/context';
import { RECHECK_FAILED, STATE_WORD, rebuildLine, runLabel, stepStatuses, undoSub, undoTitle, type StepStatus } from './texts';
import '../../styles/marks.css';
import './undo.css';
import * as store from '../../shell/store';

const NO_OUTCOMES: UndoOutcome[] = [];

function StepRows({ preview }: { preview: UndoPreview }) {
  return (
    <ul class="undo-rows">
      {preview.steps.map((s, i) => (
        <li key={i}>
          <b>{s.project}</b> <code>{s.command}</code>
          <span class="dim">{'  ·  '}</span>
          <span class="mono dim selectable">{homePath(s.dir, store.home.value)}</span>
          {s.blocked ? <span class="warn undo-detail">{s.blocked}</span> : null}
        </li>
      ))}
    </ul>
  );
}

// While the undo runs: every command with how it went, the one running and those to come.
function StatusRows({ rows }: { rows: readonly StepStatus[] }) {
  return (
    <ul class="undo-rows undo-status">
      {rows.map((r, i) => (
        <li key={i} data-state={r.state}>
          <span class={`dot ${DOT[r.state]}`} />
          <b>{r.project}</b> <code>{r.command}</code>
          <span class={`undo-state ${r.state === 'done' ? 'go' : r.state === 'failed' ? 'warn' : 'dim'}`}>{STATE_WORD[r.state]}</span>
          {r.detail ? <span class="warn undo-detail">{r.detail}</span> : null}
        </li>
      ))}
    </ul>
  );
}

const DOT: Record<StepStatus['state'], string> = { done: 'go', failed: 'fail', running: 'now', waiting: 'keep' };

function OutcomeRows({ outcomes }: { outcomes: readonly UndoOutcome[] }) {
  return (
    <ul class="undo-rows">
      {outcomes.map((o, i) => (
        <li key={i}>
          <b>{o.project}</b> {o.ok ? <span class="go">done</span> : <span class="warn">failed</span>} <code>{o.command}</code>
          {o.detail ? <span class="warn"> {o.detail}</span> : null}
        </li>
      ))}
    </ul>
  );
}

export function UndoSheet({ request, shell, onClose }: SheetProps<UndoRequest>) {
  const sheet = useRunSheet({
    preview: () => api.undoPreview(request.run),
    run: api.undoRun,
    job: jobs.undo,
    gather: { start: NO_OUTCOMES, add: (list: UndoOutcome[], o: UndoOutcome) => [...list, o] },
    afterFailure: 'again',
    previewFailure: 'toast',
    toast: shell.toast,
    onClose,
    onDone: () => {
      // The folders that came back were measured into the saved scan: every screen shows them.
      void shell.reloadAll();
      request.onFinished?.();
    },
  });
  const { phase, gathered: outcomes } = sheet;

  if (phase.name === 'loading') return null; // the sheet shows once its preview is in
  if (phase.name === 'error') {
    return <Sheet title={RECHECK_FAILED} sub={phase.message} onClose={onClose} body={null} foot={<SheetFoot close="Close" primary onClose={onClose} />} />;
  }
  const { preview } = phase;
  const shown = phase.name === 'preview' ? 'preview' : phase.name === 'done' ? 'done' : awaitingAnswer(phase) ? 'asking' : 'running';
  const rebuild = rebuildLine(preview);
  return (
    <Sheet
      title={undoTitle(shown, preview)}
      sub={undoSub(shown, preview, outcomes)}
      busy={sheet.busy}
      onClose={onClose}
      body={
        <>
          {shown === 'preview' ? (
            <StepRows preview={preview} />
          ) : shown === 'done' ? (
            <OutcomeRows outcomes={outcomes} />
          ) : (
            <StatusRows rows={stepStatuses(preview, outcomes, shown === 'running')} />
          )}
          {rebuild ? <p class="dim">{rebuild}</p> : null}
        </>
      }
      foot={
        shown === 'preview' && preview.token ? (
          <SheetFoot
            close="Cancel"
            onClose={onClose}
            action={
              <button type="button" class="btn primary" onClick={sheet.start}>
                {runLabel(preview)}
              </button>
            }
          />
        ) : shown === 'running' || shown === 'asking' ? (
          <button type="button" class="btn primary" disabled>
            Working…
          </button>
        ) : (
          <SheetFoot close="Close" primary onClose={onClose} />
        )
      }
    />
  );
}
