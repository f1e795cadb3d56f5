// The History screen: every past clean and cache clearing, and the undo of a clean (its
// reinstall commands previewed, run with the preview's token, each outcome shown).
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../../bridge';
import { BackLink, RoomHead, Sheet, Waiting, type Toast } from '../../kit';
import { errorText } from '../../lib/errors';
import { homePath, sizeText } from '../../lib/format';
import {
  INTRO,
  RECHECK_FAILED,
  heading,
  kindLabel,
  metaText,
  namesText,
  rebuildLine,
  rightSide,
  runLabel,
  undoSub,
  undoTitle,
  type Entry,
  type Outcome,
  type UndoPhase,
  type UndoPreview,
} from './rows';
import '../../styles/marks.css';
import './history.css';

export interface HistoryProps {
  onBack?: () => void;
  toast: Toast;
  now?: () => number;
}

type Undo =
  | { run: string; phase: UndoPhase; preview: UndoPreview }
  | { run: string; phase: 'failed'; message: string }; // a fresh preview could not be had

export function History(props: HistoryProps) {
  const now = (props.now ?? Date.now)();
  const [entries, setEntries] = useState<Entry[] | null>(null);
  const [undo, setUndoState] = useState<Undo | null>(null);
  const [outcomes, setOutcomes] = useState<Outcome[]>([]);
  const undoRef = useRef<Undo | null>(null);
  const setUndo = (next: Undo | null) => {
    undoRef.current = next;
    setUndoState(next);
  };
  const live = useRef(props);
  live.current = props;
  const mounted = useRef(true);

  const load = () =>
    api.history().then(
      (list) => mounted.current && setEntries((list as Entry[]) ?? []),
      (e: unknown) => live.current.toast(errorText(e)),
    );

  // After a failed or cancelled run the token is spent: the sheet asks for a fresh preview
  // of the same run and shows that.
  const previewAgain = (run: string) =>
    api.undoPreview(run).then(
      (preview) => {
        if (mounted.current && undoRef.current?.run === run) setUndo({ run, phase: 'preview', preview: preview as UndoPreview });
      },
      (e: unknown) => {
        if (mounted.current && undoRef.current?.run === run) setUndo({ run, phase: 'failed', message: errorText(e) });
      },
    );

  const stopped = (message: string) => {
    live.current.toast(message);
    const u = undoRef.current;
    if (u) void previewAgain(u.run);
  };

  useEffect(() => {
    mounted.current = true;
    void load();
    const subscriptions = [
      events.undoProgress((o) => {
        if (undoRef.current) setOutcomes((list) => [...list, o as Outcome]);
      }),
      events.undoDone(() => {
        const u = undoRef.current;
        if (u && u.phase !== 'failed') setUndo({ ...u, phase: 'done' });
        void load();
      }),
      events.undoError((message) => stopped(errorText(message))),
    ];
    return () => {
      mounted.current = false;
      for (const s of subscriptions) void s.then((unlisten) => unlisten());
    };
  }, []);

  const openUndo = (e: Entry) => {
    setOutcomes([]);
    api.undoPreview(e.run).then(
      (preview) => mounted.current && setUndo({ run: e.run, phase: 'preview', preview: preview as UndoPreview }),
      (err: unknown) => props.toast(errorText(err)),
    );
  };

  const run = () => {
    const u = undoRef.current;
    if (!u || u.phase !== 'preview' || !u.preview.token) return;
    setOutcomes([]);
    setUndo({ ...u, phase: 'running' });
    api.undoRun(u.preview.token).catch((e: unknown) => stopped(errorText(e)));
  };

  const close = () => setUndo(null);

  return (
    <div class="room history-room">
      <div class="room-main">
        <RoomHead
          band="mint"
          quill="party.webp"
          before={<BackLink onBack={props.onBack} />}
          title={heading(entries)}
          text={INTRO}
        />
        {entries === null ? (
          <Waiting />
        ) : entries.length === 0 ? (
          <p class="dim">Nothing cleaned yet.</p>
        ) : (
          <ul class="hist-list">
            {entries.map((e) => {
              const side = rightSide(e);
              return (
                <li class="hist-row" key={`${e.kind}:${e.run}`}>
                  <span class={`hist-kind ${e.kind}`}>{kindLabel(e)}</span>
                  <div class="hist-what">
                    <b>{namesText(e)}</b>
                    <span class="dim small">{metaText(e, now)}</span>
                  </div>
                  <span class="num go">{sizeText(e.bytes)}</span>
                  <span class="hist-state">
                    {side === 'undo' ? (
                      <button type="button" class="btn small" onClick={() => openUndo(e)}>
                        Undo…
                      </button>
                    ) : (
                      <span class="dim">{side}</span>
                    )}
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      {undo ? <UndoSheet undo={undo} outcomes={outcomes} onRun={run} onClose={close} /> : null}
    </div>
  );
}

function UndoSheet({ undo, outcomes, onRun, onClose }: { undo: Undo; outcomes: Outcome[]; onRun: () => void; onClose: () => void }) {
  if (undo.phase === 'failed') {
    return (
      <Sheet
        title={RECHECK_FAILED}
        sub={undo.message}
        onClose={onClose}
        body={null}
        foot={
          <button type="button" class="btn primary" onClick={onClose}>
            Close
          </button>
        }
      />
    );
  }
  const { phase, preview } = undo;
  const rebuild = rebuildLine(preview);
  return (
    <Sheet
      title={undoTitle(phase, preview)}
      sub={undoSub(phase, preview, outcomes)}
      busy={phase === 'running'}
      onClose={onClose}
      body={
        <>
          {phase === 'preview' ? (
            <ul class="undo-rows">
              {preview.steps.map((s, i) => (
                <li key={i}>
                  <b>{s.project}</b> <code>{s.command}</code>
                  <span class="dim">{'  ·  '}</span>
                  <span class="mono dim selectable">{homePath(s.dir)}</span>
                </li>
              ))}
            </ul>
          ) : (
            <ul class="undo-rows">
              {outcomes.map((o, i) => (
                <li key={i}>
                  <b>{o.project}</b> {o.ok ? <span class="go">done</span> : <span class="warn">failed</span>} <code>{o.command}</code>
                  {o.detail ? <span class="warn"> {o.detail}</span> : null}
                </li>
              ))}
            </ul>
          )}
          {rebuild ? <p class="dim">{rebuild}</p> : null}
        </>
      }
      foot={
        phase === 'preview' && preview.token ? (
          <>
            <button type="button" class="btn" onClick={onClose}>
              Cancel
            </button>
            <button type="button" class="btn primary" onClick={onRun}>
              {runLabel(preview)}
            </button>
          </>
        ) : phase === 'running' ? (
          <button type="button" class="btn primary" disabled>
            Working…
          </button>
        ) : (
          <button type="button" class="btn primary" onClick={onClose}>
            Close
          </button>
        )
      }
    />
  );
}
