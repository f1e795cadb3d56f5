// The one machine behind every preview/run sheet: asks for the preview when the sheet
// opens, runs with the preview's token, follows the job's events while it runs and ends
// in done or error. The phases and their rules are `runStep` (runPhase.ts); this hook
// only wires them to the bridge. A sheet adds its own texts and views, nothing else.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { JobEvents } from '../bridge';
import { errorKind, errorText } from '../lib/errors';
import { busyPhase, runStep, type AfterFailure, type Previewed, type RunPhase, type RunStep } from './runPhase';
import type { Toast } from './toast';

export interface RunSheetSpec<P extends Previewed, E, G, O> {
  preview: () => Promise<P>; // asked when the sheet opens and, with 'again', after a failed run
  run: (token: string) => Promise<unknown>;
  // From the bridge's `jobs` table. Without one the run's answer is the outcome (a run
  // that confirms and works inside its command).
  job?: JobEvents<E, O>;
  // A run refused because another job was busy toasts the sentence and shows the same
  // preview again: its token was not taken.
  busyKeepsPreview?: boolean;
  // What the sheet gathers from the job's progress events; started afresh at each run.
  gather: { start: G; add: (gathered: G, event: E) => G };
  // After a failed or cancelled run: 'error' shows the sentence in the sheet; 'again'
  // toasts it and shows a fresh preview; 'again-quietly' shows a fresh preview only. A
  // function chooses by the failure (the run's rejection, or the job's error sentence):
  // by its kind (`errorKind`).
  afterFailure: AfterFailure | ((failure: unknown) => AfterFailure);
  // When the first preview fails: 'error' shows the sentence in the sheet; 'toast'
  // toasts it and closes the sheet (nothing was ever shown).
  previewFailure: 'error' | 'toast';
  toast: Toast;
  onClose: () => void;
  onDone?: (outcome: O) => void;
}

export interface RunSheet<P, G, O> {
  phase: RunPhase<P, O>;
  gathered: G;
  busy: boolean; // the sheet can't be closed
  start: () => void; // runs the shown preview's token
}

export function useRunSheet<P extends Previewed, E, G, O>(spec: RunSheetSpec<P, E, G, O>): RunSheet<P, G, O> {
  const [phase, setPhase] = useState<RunPhase<P, O>>({ name: 'loading' });
  const [gathered, setGathered] = useState<G>(spec.gather.start);
  // The phase as the event handlers and answers see it, moved at once (an event can
  // come before the next draw).
  const phaseRef = useRef(phase);
  const live = useRef(spec);
  live.current = spec;
  const open = useRef(true);

  const step = (s: RunStep<P, O>, failure?: unknown) => {
    if (!open.current) return;
    const before = phaseRef.current;
    const policy = live.current.afterFailure;
    const after = typeof policy === 'function' ? policy(s.type === 'failed' ? (failure ?? s.message) : '') : policy;
    const next = runStep(before, s, after);
    if (next === before) return;
    phaseRef.current = next;
    setPhase(next);
    const { toast, onClose, onDone } = live.current;
    if (next.name === 'again' && s.type === 'failed') {
      if (after === 'again') toast(s.message);
      askPreview();
    } else if (next.name === 'error' && next.after === 'preview' && live.current.previewFailure === 'toast') {
      toast(next.message);
      onClose();
    } else if (next.name === 'done') {
      onDone?.(next.outcome);
    }
  };

  // A failed run, refused by its command or ended by the job's error event. Refused as busy,
  // its token is still good: a sheet that keeps its preview then shows it again.
  const failed = (failure: unknown) => {
    const message = errorText(failure);
    const kind = errorKind(failure);
    if (live.current.busyKeepsPreview && kind === 'busy' && phaseRef.current.name === 'running') {
      live.current.toast(message);
      step({ type: 'refused' });
    } else {
      step({ type: 'failed', message, kind }, failure);
    }
  };

  const askPreview = () =>
    live.current.preview().then(
      (preview) => step({ type: 'previewed', preview }),
      (e: unknown) => step({ type: 'previewFailed', message: errorText(e) }),
    );

  useEffect(() => {
    open.current = true;
    void askPreview();
    const { job } = live.current;
    const running = () => phaseRef.current.name === 'running';
    const subscriptions = job
      ? [
          job.confirmed(() => step({ type: 'answered' })),
          job.progress((e) => {
            if (!open.current || !running()) return;
            step({ type: 'answered' });
            setGathered((g) => live.current.gather.add(g, e));
          }),
          job.done((outcome) => step({ type: 'done', outcome })),
          job.error(failed),
        ]
      : [];
    return () => {
      open.current = false;
      for (const s of subscriptions) void s.then((unlisten) => unlisten());
    };
    // Once, when the sheet opens: `step` and `askPreview` read the spec through `live`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const start = () => {
    const now = phaseRef.current;
    if (now.name !== 'preview' || !now.preview.token) return;
    const token = now.preview.token;
    setGathered(live.current.gather.start);
    step({ type: 'start' });
    const answered = (value: unknown) => {
      if (!live.current.job) step({ type: 'done', outcome: value as O });
    };
    live.current.run(token).then(answered, failed);
  };

  return { phase, gathered, busy: busyPhase(phase), start };
}
