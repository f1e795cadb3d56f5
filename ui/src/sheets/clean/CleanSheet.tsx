// The one sheet every clean of project folders goes through: it asks for a preview once
// when it opens, shows exactly what would go, runs the clean with the preview's token,
// follows the clean's events while it runs and reports the outcome. The phases are the
// kit's run-sheet machine; a failed or cancelled clean ends in the error phase.
import { useState } from 'preact/hooks';
import { api, jobs } from '../../bridge';
import { DoneFoot, ListSection, PairList, Sheet, SheetFoot, awaitingAnswer, useRunSheet } from '../../kit';
import { homePath, sizeText } from '../../lib/format';
import type { CleanOutcome, CleanPreview, CleanPreviewProject } from '../../lib/types';
import type { CleanRequest, SheetProps } from '../../shell/context';
import {
  EVENTS_SHOWN,
  NEVER_TOUCHED,
  NO_PROGRESS,
  comesBackRows,
  doneFootNote,
  doneLists,
  doneTexts,
  errorTexts,
  keptWorktrees,
  noTokenSub,
  planRowLine,
  previewFootNote,
  previewTitle,
  runTooltip,
  runningTexts,
  singleProject,
  withEvent,
  type Progress,
} from './sheet';
import { WhatGoes } from './WhatGoes';
import '../../styles/marks.css';
import './clean.css';
import * as store from '../../shell/store';

function LeftAlone({ preview }: { preview: CleanPreview }) {
  return <PairList class="clean-list left-alone" title="Left alone" pairs={preview.skipped} />;
}

function KeptWorktrees({ preview }: { preview: CleanPreview }) {
  const kept = keptWorktrees(preview);
  if (!kept) return null;
  return (
    <ListSection class="clean-list kept-worktrees" title={kept.heading} count={kept.count}>
      {kept.rows.map((row, i) => (
        <li key={i}>{row}</li>
      ))}
      {kept.more ? <li class="dim">{kept.more}</li> : null}
      {kept.recent ? <li class="dim">{kept.recent}</li> : null}
    </ListSection>
  );
}

function PlanRow({ project }: { project: CleanPreviewProject }) {
  const [open, setOpen] = useState(false);
  return (
    <li class="plan-row">
      <div class="plan-top">
        <b>{project.name}</b>
        <span class="num go">{sizeText(project.bytes)}</span>
      </div>
      <div class="mono small dim selectable">{homePath(project.path, store.home.value)}</div>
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

function PreviewBody({ preview }: { preview: CleanPreview }) {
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
          <ListSection class="clean-list comes-back" title="How it comes back">
            {comesBackRows(preview).map((row, i) => (
              <li key={i}>
                {row.mono ? <code>{row.way}</code> : row.way} · {row.count}
              </li>
            ))}
          </ListSection>
        </>
      )}
      <ListSection class="clean-list never" title="Never touched">
        {NEVER_TOUCHED.map((t) => (
          <li key={t}>{t}</li>
        ))}
      </ListSection>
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

function DoneBody({ outcome }: { outcome: CleanOutcome }) {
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
      {outcome.undo_gaps.map((gap) => (
        <p key={gap} class="warn undo-gap">
          {gap}
        </p>
      ))}
      {outcome.scan_warning ? <p class="warn">{outcome.scan_warning}</p> : null}
    </>
  );
}

interface PreviewSheetProps {
  preview: CleanPreview;
  request: CleanRequest;
  onRun: () => void;
  onClose: () => void;
}

// What would go, with Run; or, with no token, why nothing can.
function PreviewSheet({ preview, request, onRun, onClose }: PreviewSheetProps) {
  if (!preview.token) {
    return (
      <Sheet
        title="Nothing to clean right now"
        sub={noTokenSub({ worktrees: request.worktrees ?? false, sleeping: request.sleeping ?? false })}
        onClose={onClose}
        body={
          <>
            <LeftAlone preview={preview} />
            <KeptWorktrees preview={preview} />
          </>
        }
        foot={<SheetFoot close="Close" onClose={onClose} />}
      />
    );
  }
  return (
    <Sheet
      title={previewTitle(preview)}
      sub="Nothing has been deleted yet. This is exactly what would go."
      onClose={onClose}
      body={<PreviewBody preview={preview} />}
      foot={
        <SheetFoot
          note={previewFootNote(preview)}
          close="Cancel"
          onClose={onClose}
          action={
            <button type="button" class="btn danger" title={runTooltip(preview)} onClick={onRun}>
              Free {sizeText(preview.bytes)}
            </button>
          }
        />
      }
    />
  );
}

function DoneSheet({ outcome, onShare, onClose }: { outcome: CleanOutcome; onShare: () => void; onClose: () => void }) {
  const t = doneTexts(outcome);
  return (
    <Sheet
      title={t.title}
      sub={t.sub}
      onClose={onClose}
      body={<DoneBody outcome={outcome} />}
      foot={
        <DoneFoot note={doneFootNote(outcome)} onShare={outcome.freed > 0 ? onShare : null} onClose={onClose} />
      }
    />
  );
}

export function CleanSheet({ request, shell, onClose }: SheetProps<CleanRequest>) {
  const { names, worktrees = false, sleeping = false } = request;
  const sheet = useRunSheet({
    preview: () => api.cleanPreview([...names], worktrees, sleeping),
    run: api.cleanRun,
    job: jobs.clean,
    gather: { start: NO_PROGRESS, add: withEvent },
    afterFailure: 'error',
    previewFailure: 'error',
    toast: shell.toast,
    onClose,
    onDone: () => {
      void shell.reloadAll();
      request.onFinished?.();
    },
  });
  const { phase } = sheet;

  switch (phase.name) {
    case 'loading':
      return <Sheet title="Checking what can go…" onClose={onClose} body={null} foot={<SheetFoot close="Cancel" onClose={onClose} />} />;
    case 'error': {
      const t = errorTexts(phase.message, phase.kind);
      return <Sheet title={t.title} sub={t.sub} onClose={onClose} body={null} foot={<SheetFoot close="Close" onClose={onClose} />} />;
    }
    case 'preview':
      return <PreviewSheet preview={phase.preview} request={request} onRun={sheet.start} onClose={onClose} />;
    case 'running':
    case 'again': {
      const answered = !awaitingAnswer(phase);
      const t = runningTexts(phase.preview, sheet.gathered, answered);
      return (
        <Sheet
          title={t.title}
          sub={t.sub}
          busy
          onClose={onClose}
          body={answered ? <RunningBody progress={sheet.gathered} /> : null}
          foot={<SheetFoot note="Keep DustPail open until it's done." />}
        />
      );
    }
    case 'done':
      return <DoneSheet outcome={phase.outcome} onShare={() => shell.openSheet({ kind: 'share' })} onClose={onClose} />;
  }
}
