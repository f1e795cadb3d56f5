// The AI week screen: the last seven days of work with AI agents, read from their logs on
// this computer, and the share sheet of its cards.
import { api } from '../../bridge';
import { Room, RoomHead, Waiting, toastErrors, useCommand } from '../../kit';
import { agrees, bigNumber, minutesText } from '../../lib/format';
import type { AiWeek } from '../../lib/types';
import type { RoomProps } from '../../shell/context';
import {
  EMPTY_TEXT,
  EMPTY_TITLE,
  HOUR_AXIS,
  PROJECTS_NOTE,
  READING,
  SHARE_BUTTON,
  SHARE_TITLE,
  busiestLabel,
  closingLine,
  dayBars,
  heroLine,
  heroTitle,
  hourCells,
  lateNote,
  offeredLayouts,
} from './rows';
import './aiweek.css';

function Figures({ week: w }: { week: AiWeek }) {
  return (
    <p class="ai-figures">
      <b>{w.prompts.toLocaleString()}</b> {agrees(w.prompts, 'prompt', 'prompts')} · <b>{w.sessions.toLocaleString()}</b>{' '}
      {agrees(w.sessions, 'session', 'sessions')} · <b>{bigNumber(w.files_touched)}</b>{' '}
      {agrees(w.files_touched, 'file', 'files')} touched · <b>{bigNumber(w.total_tokens)}</b>{' '}
      {agrees(w.total_tokens, 'token', 'tokens')}
    </p>
  );
}

function Days({ week: w }: { week: AiWeek }) {
  const late = lateNote(w);
  return (
    <section class="card ai-days" aria-labelledby="ai-days-title">
      <h2 id="ai-days-title">Each day</h2>
      <div class="ai-day-bars">
        {dayBars(w).map((d) => (
          <div class="ai-day" key={d.label} aria-label={d.described}>
            <span class="ai-day-min small">{d.text}</span>
            <span class="ai-day-track" aria-hidden="true">
              <span class="ai-day-bar" style={{ height: `${d.height}%` }} />
            </span>
            <span class={d.top ? 'ai-day-label top' : 'ai-day-label'} aria-hidden="true">
              {d.label}
            </span>
          </div>
        ))}
      </div>
      <h3>When you work</h3>
      <div class="ai-hours" role="img" aria-label={busiestLabel(w)}>
        {hourCells(w).map((c, hour) => (
          <span class="ai-hour" key={hour} title={c.title} style={{ opacity: c.opacity }} />
        ))}
      </div>
      <div class="ai-hour-axis dim small">
        {HOUR_AXIS.map((a) => (
          <span key={a}>{a}</span>
        ))}
      </div>
      {late ? <p class="ai-late">{late}</p> : null}
    </section>
  );
}

function TimeWent({ week: w }: { week: AiWeek }) {
  const most = Math.max(1, ...w.projects.map((p) => p.minutes));
  const model = w.models.length > 0 ? w.models[0][0] : null;
  return (
    <section class="card ai-where" aria-labelledby="ai-where-title">
      <h2 id="ai-where-title">Where the time went</h2>
      <ul class="ai-projects">
        {w.projects.map((p) => (
          <li key={p.name} class="ai-project">
            <span class="ai-project-name">{p.name}</span>
            <span class="ai-project-track">
              <span class="ai-project-bar" style={{ width: `${(p.minutes / most) * 100}%` }} />
            </span>
            <span class="num">{minutesText(p.minutes)}</span>
          </li>
        ))}
      </ul>
      <p class="dim small">{PROJECTS_NOTE}</p>
      <div class="ai-pills">
        {w.tools.map(([tool, minutes]) => (
          <span class="pill" key={tool}>{`${tool} · ${minutesText(minutes)}`}</span>
        ))}
        {model ? <span class="pill">{`mostly ${model}`}</span> : null}
      </div>
    </section>
  );
}

export function AiWeekScreen({ shell }: RoomProps) {
  const week = useCommand(() => api.aiWeek(), [], { onError: toastErrors(shell.toast) });
  const layoutList = useCommand(
    () =>
      api.aiWeekLayouts().then(
        (l) => offeredLayouts(l),
        () => offeredLayouts(null),
      ),
    [],
  );
  const offered = layoutList.value;
  const w = week.value;
  if (!w) {
    return (
      <Room class="aiweek-room">
        <Waiting>{READING}</Waiting>
      </Room>
    );
  }
  if (w.active_minutes === 0) {
    return (
      <Room class="aiweek-room">
        <RoomHead band="butter" quill="laptop.webp" title={EMPTY_TITLE} text={EMPTY_TEXT} />
      </Room>
    );
  }
  const share = () => {
    if (!offered) return;
    shell.openSheet({ kind: 'share', layouts: offered, title: SHARE_TITLE });
  };
  return (
    <Room class="aiweek-room">
      <header class="ai-hero" data-band="night">
        <div class="ai-hero-text">
          <h1>{heroTitle(w)}</h1>
          <p>{heroLine(w)}</p>
          <div class="room-actions">
            <button type="button" class="btn primary" disabled={!offered} onClick={share}>
              {SHARE_BUTTON}
            </button>
          </div>
        </div>
        <div class="ai-verdict">
          <span class="dim small">Verdict</span>
          <b>{w.verdict}</b>
          <span>{w.verdict_line}</span>
        </div>
        <img class="band-quill" src="/quill/laptop.webp" alt="" />
      </header>
      <Figures week={w} />
      <Days week={w} />
      <TimeWent week={w} />
      <p class="dim small ai-closing">{closingLine(w)}</p>
    </Room>
  );
}
