// The agent-undo sheet: pick how far back, see the commits that go back and the changes
// that go into the stash, undo with the preview's token. Each window (and each fresh try
// after a failed undo) asks for its own preview; an answer for an older one is dropped.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Sheet, SheetFoot, useRunSheet } from '../../kit';
import type { AgentUndoPlan, AgentUndoPreview } from '../../lib/types';
import type { ProjectSheetRequest, SheetProps } from '../../shell/context';
import * as t from './texts';
import './agent-undo.css';

function PlanBody({ plan }: { plan: AgentUndoPlan }) {
  if (plan.blocked) return <p class={t.blockedDim(plan.blocked) ? 'dim' : 'warn'}>{plan.blocked}</p>;
  const commits = t.goingBack(plan);
  return (
    <div class="undo-plan">
      {plan.commits_note ? <p class="warn small">{plan.commits_note}</p> : null}
      {commits.length > 0 ? (
        <>
          {plan.pushed ? <p class="warn">{t.PUSHED}</p> : null}
          <div class="box commits-box">
            <b>{t.commitsBox(plan)}</b>
            <ul>
              {commits.slice(0, t.SHOWN).map((c) => (
                <li key={c.sha}>
                  <span class="mono dim">{c.sha.slice(0, 7)}</span> {c.subject} <span class="dim">{t.clock(c.at)}</span>
                </li>
              ))}
            </ul>
            {commits.length > t.SHOWN ? <p class="dim">{t.more(commits.length - t.SHOWN)}</p> : null}
          </div>
        </>
      ) : null}
      {plan.changes.length > 0 ? (
        <div class="box changes-box">
          <b>{t.changesBox(plan)}</b>
          <ul>
            {plan.changes.slice(0, t.SHOWN).map((line) => {
              const c = t.changeTag(line);
              return (
                <li key={line}>
                  <span class={`tag ${c.tone}`}>{c.tag}</span> <span class="mono">{c.path}</span>
                </li>
              );
            })}
          </ul>
          {plan.change_count > t.SHOWN ? <p class="dim">{t.more(plan.change_count - t.SHOWN)}</p> : null}
        </div>
      ) : null}
      <p class="dim small">{t.IGNORED}</p>
    </div>
  );
}

interface WindowProps extends SheetProps<ProjectSheetRequest> {
  minutes: number;
  choice: number;
  pick: (i: number) => void;
}

function Window({ request, shell, onClose, minutes, choice, pick }: WindowProps) {
  const sheet = useRunSheet<AgentUndoPreview, never, null, string>({
    preview: () => api.agentUndoPreview(request.path, minutes),
    run: api.agentUndoRun,
    gather: { start: null, add: (g) => g },
    afterFailure: 'again',
    previewFailure: 'toast',
    toast: shell.toast,
    onClose,
    onDone: (answer) => {
      shell.toast(answer);
      request.onFinished?.();
      onClose();
    },
  });
  const { phase } = sheet;
  const shown = phase.name === 'preview' || phase.name === 'running' ? phase.preview : null;
  const running = phase.name === 'running';
  return (
    <Sheet
      wide
      title={t.title(request.name)}
      sub={t.SUB}
      busy={sheet.busy}
      onClose={onClose}
      body={
        <div class="undo-window">
          <div class="undo-range">
            <span class="dim small">{t.RANGE_LABEL}</span>
            <div class="switch" role="radiogroup" aria-label={t.RANGE_LABEL}>
              {t.WINDOWS.map((w, i) => (
                <button key={w.label} type="button" role="radio" aria-checked={i === choice} onClick={() => pick(i)}>
                  {w.label}
                </button>
              ))}
            </div>
          </div>
          {shown ? <PlanBody plan={shown.plan} /> : <p class="dim">{t.LOOKING}</p>}
        </div>
      }
      foot={
        <SheetFoot
          close="Cancel"
          onClose={onClose}
          action={
            <button type="button" class="btn danger" disabled={!shown?.token || running} onClick={sheet.start}>
              {running ? 'Undoing…' : 'Undo…'}
            </button>
          }
        />
      }
    />
  );
}

export function AgentUndoSheet(props: SheetProps<ProjectSheetRequest>) {
  const [choice, setChoice] = useState(t.DEFAULT_WINDOW);
  const [minutes, setMinutes] = useState(() => t.WINDOWS[t.DEFAULT_WINDOW].minutes(new Date()));
  const pick = (i: number) => {
    setChoice(i);
    setMinutes(t.WINDOWS[i].minutes(new Date()));
  };
  return <Window key={`${choice}:${minutes}`} {...props} minutes={minutes} choice={choice} pick={pick} />;
}
