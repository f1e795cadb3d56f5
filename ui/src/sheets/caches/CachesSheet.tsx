// The cache-clearing sheet: the tools' exact commands previewed, the clearing run with the
// preview's token, each tool's status as its events come, and what was freed. The phases
// are the kit's run-sheet machine; a failed or cancelled clearing ends in the error phase.
import { useState } from 'preact/hooks';
import { api, events, jobs } from '../../bridge';
import { DoneFoot, ListSection, PairList, Sheet, SheetFoot, awaitingAnswer, useEvent, useRunSheet } from '../../kit';
import type { CacheOutcome, CachePreview, CachesDone } from '../../lib/types';
import type { CachesRequest, SheetProps } from '../../shell/context';
import {
  LOADING_SUB,
  LOADING_TITLE,
  NEVER_TOUCHED,
  NO_TOKEN_TITLE,
  errorTexts,
  jobRow,
  runLabel,
  sheetSub,
  sheetTitle,
  type Shown,
} from './texts';
import '../../styles/marks.css';
import './caches.css';

type Outcomes = Record<string, CacheOutcome>;
const NONE: Outcomes = {};

function CantRun({ preview }: { preview: CachePreview }) {
  return <PairList class="cache-list cant-run" title="Can't run now" pairs={preview.skipped} />;
}

function JobRows({ preview, shown, running, outcomes }: { preview: CachePreview; shown: Shown; running: string | null; outcomes: Outcomes }) {
  return (
    <ul class="cache-jobs">
      {preview.jobs.map((job) => {
        const row = jobRow(job, shown, running, outcomes[job.id]);
        return (
          <li key={job.id} class="cache-job" data-id={job.id}>
            <div class="cache-job-head">
              {row.dot ? <span class={`dot ${row.dot}`} /> : null}
              <b>{job.label}</b>
              <span class={row.rightWarn ? 'cache-job-right warn' : 'cache-job-right'}>{row.right}</span>
            </div>
            <code class="selectable">$ {job.shown}</code>
            {row.line ? <p class={row.lineWarn ? 'small warn' : 'small dim'}>{row.line}</p> : null}
            {row.sims.length > 0 ? (
              <ul class="cache-sims small dim">
                {row.sims.map((s, i) => (
                  <li key={i}>{s}</li>
                ))}
              </ul>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}

export function CachesSheet({ request, shell, onClose }: SheetProps<CachesRequest>) {
  const [running, setRunning] = useState<string | null>(null);
  const sheet = useRunSheet({
    preview: () => api.cachesPreview(request.ids),
    run: api.cachesRun,
    job: jobs.caches,
    gather: { start: NONE, add: (all: Outcomes, o: CacheOutcome) => ({ ...all, [o.id]: o }) },
    afterFailure: 'error',
    previewFailure: 'error',
    toast: shell.toast,
    onClose,
    onDone: () => {
      setRunning(null);
      void shell.reloadAll();
      request.onFinished?.(Object.values(sheet.gathered).filter((o) => o.ok).map((o) => o.id));
    },
  });
  const { phase, gathered: outcomes } = sheet;
  useEvent(events.cachesStarted, (id) => {
    if (phase.name === 'running') setRunning(id);
  });

  if (phase.name === 'loading') {
    return <Sheet title={LOADING_TITLE} sub={LOADING_SUB} onClose={onClose} foot={<SheetFoot close="Cancel" onClose={onClose} />} />;
  }
  if (phase.name === 'error') {
    const t = errorTexts(phase.message, phase.kind);
    return <Sheet title={t.title} sub={t.sub} onClose={onClose} foot={<SheetFoot close="Close" primary onClose={onClose} />} />;
  }
  const { preview } = phase;
  if (!preview.token && phase.name === 'preview') {
    return (
      <Sheet title={NO_TOKEN_TITLE} onClose={onClose} body={<CantRun preview={preview} />} foot={<SheetFoot close="Close" primary onClose={onClose} />} />
    );
  }
  const shown: Shown =
    phase.name === 'preview' ? 'preview' : phase.name === 'done' ? 'done' : awaitingAnswer(phase) ? 'asking' : 'running';
  const done: CachesDone | null = phase.name === 'done' ? (phase.outcome as CachesDone) : null;
  const share = done && done.freed > 0 && request.onShare ? request.onShare : null;
  return (
    <Sheet
      wide
      title={sheetTitle(shown, preview, done)}
      sub={sheetSub(shown, done)}
      busy={sheet.busy}
      onClose={onClose}
      body={
        <>
          <JobRows preview={preview} shown={shown} running={running} outcomes={outcomes} />
          {shown === 'preview' ? (
            <>
              <ListSection class="cache-list never never-touched" title="Never touched">
                {NEVER_TOUCHED.map((t) => (
                  <li key={t}>{t}</li>
                ))}
              </ListSection>
              <CantRun preview={preview} />
            </>
          ) : null}
          {done?.scan_warning ? <p class="warn">{done.scan_warning}</p> : null}
        </>
      }
      foot={
        shown === 'preview' ? (
          <SheetFoot
            note="No undo: caches download again when needed."
            close="Cancel"
            onClose={onClose}
            action={
              <button type="button" class="btn danger" onClick={sheet.start}>
                {runLabel(preview)}
              </button>
            }
          />
        ) : shown === 'running' || shown === 'asking' ? (
          <SheetFoot note="Each tool has a time limit; one that hangs is stopped." />
        ) : (
          <DoneFoot onShare={share ? () => share() : null} onClose={onClose} />
        )
      }
    />
  );
}
