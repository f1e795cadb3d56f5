// The one sheet every clean of project folders goes through: it asks for a preview once
// when it opens, shows exactly what would go, runs the clean with the preview's token,
// follows the clean's events while it runs and reports the outcome.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../../bridge';
import { Sheet } from '../../kit';
import { errorText } from '../../lib/errors';
import { homePath, sizeText } from '../../lib/format';
import {
  EVENTS_SHOWN,
  NEVER_TOUCHED,
  NO_PROGRESS,
  comesBackRows,
  doneLists,
  doneTexts,
  errorTexts,
  keptWorktrees,
  noTokenSub,
  planRowLine,
  previewTitle,
  runTooltip,
  runningTexts,
  singleProject,
  withEvent,
  type CleanEvent,
  type Outcome,
  type Phase,
  type Preview,
  type PreviewProject,
  type Progress,
} from './sheet';
import { WhatGoes } from './WhatGoes';
import '../../styles/marks.css';
import './clean.css';

export interface CleanSheetProps {
  names: readonly string[]; // empty: every dead project
  worktrees?: boolean;
  sleeping?: boolean;
  onClose: () => void;
  onFinished?: () => void;
  onShare?: () => void;
}

function LeftAlone({ preview }: { preview: Preview }) {
  if (preview.skipped.length === 0) return null;
  return (
    <section class="clean-list left-alone">
      <h3>Left alone</h3>
      <ul>
        {preview.skipped.map(([name, reason], i) => (
          <li key={i}>
            <b>{name}</b>: {reason}
          </li>
        ))}
      </ul>
    </section>
  );
}

function KeptWorktrees({ preview }: { preview: Preview }) {
  const kept = keptWorktrees(preview);
  if (!kept) return null;
  return (
    <section class="clean-list kept-worktrees">
      <h3>
        {kept.heading}
        <span class="dim">{kept.count}</span>
      </h3>
      <ul>
        {kept.rows.map((row, i) => (
          <li key={i}>{row}</li>
        ))}
        {kept.more ? <li class="dim">{kept.more}</li> : null}
        {kept.recent ? <li class="dim">{kept.recent}</li> : null}
      </ul>
    </section>
  );
}

function PlanRow({ project }: { project: PreviewProject }) {
  const [open, setOpen] = useState(false);
  return (
    <li class="plan-row">
      <div class="plan-top">
        <b>{project.name}</b>
        <span class="num go">{sizeText(project.bytes)}</span>
      </div>
      <div class="mono small dim selectable">{homePath(project.path)}</div>
      <div class="plan-line">
        {planRowLine(project)}
        {project.folders.length > 0 ? (
          <>
            {' '}
            <button type="button" class="link-btn" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
              {open ? 'Hide' : 'See what goes'}
            </button>
          </>
        ) : null}
      </div>
      {open ? <WhatGoes folders={project.folders} compact hideNeverTouched /> : null}
      {project.warning ? <p class="warn small">{project.warning}</p> : null}
    </li>
  );
}

function PreviewBody({ preview }: { preview: Preview }) {
  const single = singleProject(preview);
  return (
    <>
      {single ? (
        <>
          {single.warning ? <p class="warn small">{single.warning}</p> : null}
          <WhatGoes folders={single.folders} hideNeverTouched />
        </>
      ) : (
        <>
          <ul class="plan-rows">
            {preview.projects.map((p) => (
              <PlanRow key={p.path} project={p} />
            ))}
          </ul>
          <section class="clean-list comes-back">
            <h3>How it comes back</h3>
            <ul>
              {comesBackRows(preview).map((row, i) => (
                <li key={i}>
                  {row.mono ? <code>{row.way}</code> : row.way} · {row.count}
                </li>
              ))}
            </ul>
          </section>
        </>
      )}
      <section class="clean-list never">
        <h3>Never touched</h3>
        <ul>
          {NEVER_TOUCHED.map((t) => (
            <li key={t}>{t}</li>
          ))}
        </ul>
      </section>
      <LeftAlone preview={preview} />
      <KeptWorktrees preview={preview} />
    </>
  );
}

function RunningBody({ progress }: { progress: Progress }) {
  if (progress.events.length === 0) return <p class="dim">Starting…</p>;
  return (
    <ul class="clean-events">
      {progress.events.slice(0, EVENTS_SHOWN).map((e, i) => (
        <li key={progress.events.length - i}>
          <span class={e.kind === 'done' ? 'dot go' : 'dot keep'} />
          <span class="ev-project">{e.project}</span>
          <span class="dim ev-label">{e.label}</span>
          {e.kind === 'done' ? <span class="num go">{sizeText(e.bytes)}</span> : <span class="warn">{e.reason}</span>}
        </li>
      ))}
    </ul>
  );
}

function DoneBody({ outcome }: { outcome: Outcome }) {
  const lists = doneLists(outcome);
  return (
    <>
      {lists.skippedHeading ? (
        <div class="clean-box">
          <p>{lists.skippedHeading}</p>
          <ul>
            {lists.skipped.map((s, i) => (
              <li key={i}>
                <span>{s.what}</span>
                <span class="dim">{s.reason}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {lists.failed ? <p class="warn">{lists.failed}</p> : null}
    </>
  );
}

export function CleanSheet(props: CleanSheetProps) {
  const [phase, setPhaseState] = useState<Phase>({ name: 'loading' });
  const [progress, setProgress] = useState<Progress>(NO_PROGRESS);
  // The phase as the event handlers see it, moved at once (an event can come before the
  // next draw).
  const phaseRef = useRef<Phase>(phase);
  const setPhase = (next: Phase) => {
    phaseRef.current = next;
    setPhaseState(next);
  };
  const live = useRef(props);
  live.current = props;

  useEffect(() => {
    let open = true;
    // The preview of the inputs as they were when the sheet opened; an answer after the
    // sheet closed, or after it left `loading`, is dropped.
    const { names, worktrees = false, sleeping = false } = live.current;
    api.cleanPreview([...names], worktrees, sleeping).then(
      (value) => {
        if (open && phaseRef.current.name === 'loading') setPhase({ name: 'preview', preview: value as Preview });
      },
      (e: unknown) => {
        if (open && phaseRef.current.name === 'loading') setPhase({ name: 'error', message: errorText(e) });
      },
    );
    const running = () => open && phaseRef.current.name === 'running';
    const subscriptions = [
      events.cleanProgress((e) => {
        if (running()) setProgress((p) => withEvent(p, e as CleanEvent));
      }),
      events.cleanDone((o) => {
        if (!running()) return;
        setPhase({ name: 'done', outcome: o as Outcome });
        live.current.onFinished?.();
      }),
      events.cleanError((message) => {
        if (running()) setPhase({ name: 'error', message: errorText(message) });
      }),
    ];
    return () => {
      open = false;
      for (const s of subscriptions) void s.then((unlisten) => unlisten());
    };
  }, []);

  const close = () => props.onClose();

  const run = (preview: Preview) => {
    if (!preview.token) return;
    setProgress(NO_PROGRESS);
    setPhase({ name: 'running', preview });
    api.cleanRun(preview.token).catch((e: unknown) => {
      if (phaseRef.current.name === 'running') setPhase({ name: 'error', message: errorText(e) });
    });
  };

  const closeButton = (label = 'Close', primary = false) => (
    <button type="button" class={primary ? 'btn primary' : 'btn'} onClick={close}>
      {label}
    </button>
  );

  switch (phase.name) {
    case 'loading':
      return <Sheet title="Checking what can go…" onClose={close} body={null} foot={closeButton('Cancel')} />;
    case 'error': {
      const t = errorTexts(phase.message);
      return <Sheet title={t.title} sub={t.sub} onClose={close} body={null} foot={closeButton()} />;
    }
    case 'preview': {
      const { preview } = phase;
      if (!preview.token) {
        return (
          <Sheet
            title="Nothing to clean right now"
            sub={noTokenSub({ worktrees: props.worktrees ?? false, sleeping: props.sleeping ?? false })}
            onClose={close}
            body={
              <>
                <LeftAlone preview={preview} />
                <KeptWorktrees preview={preview} />
              </>
            }
            foot={closeButton()}
          />
        );
      }
      return (
        <Sheet
          title={previewTitle(preview)}
          sub="Nothing has been deleted yet. This is exactly what would go."
          onClose={close}
          body={<PreviewBody preview={preview} />}
          foot={
            <>
              <span class="foot-note">Logged before each delete. Undo reinstalls.</span>
              {closeButton('Cancel')}
              <button type="button" class="btn danger" title={runTooltip(preview)} onClick={() => run(preview)}>
                Free {sizeText(preview.bytes)}
              </button>
            </>
          }
        />
      );
    }
    case 'running': {
      const t = runningTexts(phase.preview, progress);
      return (
        <Sheet
          title={t.title}
          sub={t.sub}
          busy
          onClose={close}
          body={<RunningBody progress={progress} />}
          foot={<span class="foot-note">Keep DustPail open until it's done.</span>}
        />
      );
    }
    case 'done': {
      const t = doneTexts(phase.outcome);
      const share = props.onShare && phase.outcome.freed > 0 ? props.onShare : null;
      return (
        <Sheet
          title={t.title}
          sub={t.sub}
          onClose={close}
          body={<DoneBody outcome={phase.outcome} />}
          foot={
            <>
              <span class="foot-note">Changed your mind? History → Undo reinstalls what was removed.</span>
              {share ? (
                <button type="button" class="btn" onClick={share}>
                  Share it
                </button>
              ) : null}
              {closeButton('Done', true)}
            </>
          }
        />
      );
    }
  }
}
