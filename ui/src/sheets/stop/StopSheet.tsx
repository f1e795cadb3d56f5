// The stop sheet: the processes a stop would end, previewed again by the host, and the
// stop itself (the host asks first). A failed or cancelled stop spends the preview's
// token, so the sheet asks for a fresh preview of the same pids and toasts the sentence;
// only the busy refusal keeps the token and the shown preview.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Sheet, SheetFoot } from '../../kit';
import { errorKind, errorText } from '../../lib/errors';
import type { StopPreview, StopResult } from '../../lib/types';
import type { SheetProps, StopRequest } from '../../shell/context';
import { STOP_SUB, stopLabel, stopTitle, targetLead, targetWhy, unmatchedLine } from './texts';
import '../../styles/marks.css';
import './stop.css';

export function StopSheet({ request, shell, onClose }: SheetProps<StopRequest>) {
  const [preview, setPreview] = useState<StopPreview | null>(null);
  const [results, setResults] = useState<StopResult[] | null>(null);
  const [running, setRunning] = useState(false);
  const [asking, setAsking] = useState(false); // a fresh preview after a failed stop
  const open = useRef(true);
  const targets = request.pids.map(String);

  const ask = () =>
    api.stopPreview(targets).then(
      (p) => open.current && setPreview(p),
      (e: unknown) => {
        if (!open.current) return;
        shell.toast(errorText(e));
        onClose();
      },
    );

  useEffect(() => {
    open.current = true;
    void ask();
    return () => {
      open.current = false;
    };
    // The preview is asked for once, when the sheet opens: its request never changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!preview) return null; // the sheet shows once its preview is in

  const run = () => {
    if (!preview.token || running || asking) return;
    setRunning(true);
    api
      .stopRun(preview.token)
      .then(
        (list) => {
          if (!open.current) return;
          setResults(list);
          void shell.reloadProcesses();
          request.onFinished?.();
        },
        (e: unknown) => {
          if (!open.current) return;
          shell.toast(errorText(e));
          // A busy app refused before it took the token: the shown preview still holds.
          if (errorKind(e) !== 'busy') {
            setAsking(true);
            void ask().finally(() => open.current && setAsking(false));
          }
        },
      )
      .finally(() => open.current && setRunning(false));
  };

  const done = results !== null;
  const unmatched = unmatchedLine(preview);
  return (
    <Sheet
      title={stopTitle(preview, done)}
      sub={done ? undefined : STOP_SUB}
      busy={running}
      onClose={onClose}
      body={
        done ? (
          <ul class="stop-rows">
            {results.map((r) => (
              <li key={r.pid} class="stop-result">
                <span class={`dot ${r.ok ? 'go' : 'keep'}`} />
                <span>
                  {r.pid} {r.name}
                </span>
                <span class={r.ok ? 'stop-right' : 'stop-right warn'}>{r.detail}</span>
              </li>
            ))}
          </ul>
        ) : (
          <>
            <ul class="stop-rows">
              {preview.targets.map((p) => (
                <li key={p.pid} class="stop-target">
                  <span>
                    {targetLead(p)} {p.project_name ? <span class="dim">{p.project_name}</span> : null}
                  </span>
                  <span class="stop-right dim">{targetWhy(p)}</span>
                </li>
              ))}
            </ul>
            {unmatched ? <p class="dim small">{unmatched}</p> : null}
          </>
        )
      }
      foot={
        done || !preview.token ? (
          <SheetFoot close="Close" primary onClose={onClose} />
        ) : (
          <SheetFoot
            close="Cancel"
            onClose={onClose}
            action={
              <button type="button" class="btn danger" disabled={running || asking} onClick={run}>
                {stopLabel(preview)}
              </button>
            }
          />
        )
      }
    />
  );
}
