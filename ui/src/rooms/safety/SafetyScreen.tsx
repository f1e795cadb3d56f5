// The Safety screen: four checks in one card (leaked keys, code only on this computer, MCP
// servers, the commit guard), a leak card per project with leaked keys and the steps to
// fix it, and the leak-guard card. Never shows a key's value: only its kind and file.
import { useEffect, useState } from 'preact/hooks';
import { api, events } from '../../bridge';
import { editorLabel, Room, RoomHead, Waiting, copyText, readEditor, stored, toastErrors, useCommand, useEvent } from '../../kit';
import { countText } from '../../lib/format';
import { keyPagesFor } from '../../lib/keyPages';
import { onlyOnThisMac } from '../../lib/selectors';
import type { GuardStatus, LeakProject, LeakReport, LeaksProgress } from '../../lib/types';
import type { RoomProps, ShellContext } from '../../shell/context';
import { leaks, readInto, report as scanReport } from '../../shell/store';
import {
  GUARD_DAMAGED,
  GUARD_OFF_TOAST,
  GUARD_ON_TOAST,
  type AgentsSummary,
  type CheckRow,
  type Ticks,
  cardSignature,
  checkButton,
  checkRows,
  guardOther,
  guardStopped,
  guardText,
  header,
  keyProjectsOf,
  notChecked,
  progressLine,
  readTicks,
  testKeyProjectsOf,
  ticked,
  visibility,
  writeTicks,
} from './rows';
import './safety.css';
import { MACHINE } from '../../lib/platform';

function scrollTo(id: string) {
  document.getElementById(id)?.scrollIntoView({ behavior: 'smooth' });
}

function agentsSummary(answer: unknown): AgentsSummary {
  const servers = (answer as { servers?: { flags?: unknown[] }[] } | null)?.servers ?? [];
  return { failed: false, servers: servers.length, flagged: servers.filter((s) => (s.flags?.length ?? 0) > 0).length };
}

interface CardProps {
  report: LeakReport;
  project: LeakProject;
  lead: boolean;
  ticks: Ticks;
  setTick: (p: LeakProject, on: boolean) => void;
  shell: ShellContext;
}

function LeakCard({ report, project: p, lead, ticks, setTick, shell }: CardProps) {
  const done = ticked(report, p, ticks);
  const vis = visibility(p);
  const kinds = [...new Set(p.findings.map((f) => f.kind))];
  const pages = keyPagesFor(kinds);
  const editor = { key: readEditor(), label: editorLabel(readEditor()) };
  // The prompt is read with the card, so "Copy the prompt" writes the clipboard inside the click:
  // a web view refuses a page's write once the click is over (WebKitGTK does), so a copy made
  // after waiting for the app would fail.
  // Until it is read the button waits; a failed read says why when pressed, and reads again.
  const prompt = useCommand(() => api.leaksPrompt(p.path), [p.path, report], { clearOnChange: true });
  const copyPrompt = () => {
    if (prompt.value === null) {
      if (prompt.error) shell.toast(prompt.error);
      void prompt.reload();
      return;
    }
    void copyText(prompt.value, shell.toast).then((copied) => copied && shell.toast(`Copied. Paste it into your agent in ${editor.label}.`));
  };
  return (
    <article class={`leak-card ${done ? 'done' : `tone-${vis.tone}`}${lead ? ' lead' : ''}`} data-path={p.path}>
      <div class="leak-head">
        <b class="leak-name">{p.name}</b>
        {done ? <span class="pill mint">Key changed</span> : null}
        <span class={`pill vis-${vis.tone}`}>{vis.label}</span>
      </div>
      <p class="leak-vis dim">{vis.line}</p>
      <ul class="leak-files">
        {p.findings.map((f) => (
          <li key={`${f.kind}|${f.file}`}>
            <b>{f.kind}</b> <span class="mono">{f.file}</span>{' '}
            {f.in_current_files ? <span class="warn">still in your files</span> : <span class="dim">deleted, but in the history</span>}
          </li>
        ))}
      </ul>
      <ol class="leak-steps">
        {p.pushed ? (
          <li>
            <label class="tick">
              <input type="checkbox" checked={done} onChange={(e) => setTick(p, (e.target as HTMLInputElement).checked)} />{' '}
              <b>Change the {kinds.length === 1 ? 'key' : 'keys'}.</b>
            </label>{' '}
            {pages.length > 0 ? (
              <>
                Make a new one and delete the old one:{' '}
                {pages.map((page) => (
                  <button key={page.url} type="button" class="btn small link-btn" onClick={() => void api.openKeyPage(page.url).catch(toastErrors(shell.toast))}>
                    {page.provider} ↗
                  </button>
                ))}
              </>
            ) : (
              'Change every key or password in those files, wherever it was issued.'
            )}{' '}
            <span class="dim">Tick it when it's done.</span>
          </li>
        ) : null}
        <li>
          <b>Take {p.findings.length === 1 ? 'it' : 'them'} out of the history.</b> Your agent can do it with one prompt.{' '}
          <button type="button" class={`btn small${lead ? ' primary' : ''}`} disabled={prompt.value === null && prompt.error === null} onClick={copyPrompt}>
            Copy the prompt
          </button>{' '}
          <button type="button" class="btn small" onClick={() => void api.openProject(p.path, editor.key).catch(toastErrors(shell.toast))}>
            Open in {editor.label}
          </button>
        </li>
        {p.pushed ? (
          <li>
            <b>Push the cleaned history.</b> The prompt covers it. Anyone who cloned the repo before still has the old copy, which is why step 1
            comes first.
          </li>
        ) : (
          <li>
            <b>Check again.</b> When the history is clean, this card goes away. Changing the key is optional here: it never left this {MACHINE}.
          </li>
        )}
      </ol>
    </article>
  );
}

function GuardCard({ guard, setGuard, toast }: { guard: GuardStatus; setGuard: (g: GuardStatus) => void; toast: (t: string) => void }) {
  const [calling, setCalling] = useState(false);
  const set = (on: boolean) => {
    setCalling(true);
    api
      .guardSet(on)
      .then((g) => {
        setGuard(g);
        toast(g.on ? GUARD_ON_TOAST : GUARD_OFF_TOAST);
      })
      .catch(toastErrors(toast))
      .finally(() => setCalling(false));
  };
  const stopped = guardStopped(guard);
  return (
    <section class="card guard-card">
      <h2 id="guard-title">
        Leak guard {guard.on ? <span class="pill mint">on</span> : <span class="pill">off</span>}
      </h2>
      <p>{guardText(guard.on)}</p>
      {stopped ? <p>{stopped}</p> : null}
      {guard.damaged ? <p class="warn">{GUARD_DAMAGED}</p> : null}
      {guard.other ? <p class="warn">{guardOther(guard.other)}</p> : null}
      <div class="row-actions">
        {guard.damaged ? (
          <button type="button" class="btn primary" disabled={calling} onClick={() => set(true)}>
            Repair…
          </button>
        ) : null}
        <button type="button" class={`btn${guard.on ? '' : ' primary'}`} disabled={calling || guard.other !== null} onClick={() => set(!guard.on)}>
          {calling ? '…' : guard.on ? 'Turn off…' : 'Turn on…'}
        </button>
      </div>
    </section>
  );
}

export function SafetyScreen({ shell }: RoomProps) {
  // The leak report is read afresh when the room opens; one that can't be read counts as none.
  const [opened, setOpened] = useState(false);
  useEffect(() => {
    void readInto(leaks, () => api.leaks().catch(() => null)).finally(() => setOpened(true));
  }, []);
  const guard = useCommand(() => api.guard(), []);
  const agents = useCommand(() => api.agents(false).then(agentsSummary, (): AgentsSummary => ({ failed: true })), []);
  const [progress, setProgress] = useState<LeaksProgress | null>(null);
  const [ticks, setTicks] = useState<Ticks>(() => readTicks(stored));

  useEvent(events.leaksProgress, (p) => setProgress(p));
  useEvent(events.leaksDone, (r) => {
    setProgress(null);
    leaks.value = r;
  });
  useEvent(events.leaksError, (e) => {
    setProgress(null);
    toastErrors(shell.toast)(e);
  });

  if (!opened) {
    return (
      <Room class="safety-room">
        <Waiting>Opening your last check…</Waiting>
      </Room>
    );
  }
  const report = leaks.value;
  const checking = progress !== null;
  const scan = scanReport.value;
  const hasScan = scan !== null;
  const onlyHere = scan ? onlyOnThisMac(scan).length : 0;
  const rows = checkRows({ report, ticks, hasScan, onlyHere, agents: agents.value, guard: guard.value });
  const head = header(rows, report);

  const check = () => {
    setProgress({ done: 0, total: 0, name: '' });
    api.leaksCheck().catch((e) => {
      setProgress(null);
      toastErrors(shell.toast)(e);
    });
  };
  const act = (row: CheckRow) => {
    switch (row.action?.does) {
      case 'leaks':
        return scrollTo('leaks');
      case 'check':
        return check();
      case 'projects':
        return shell.openProjects('risk');
      case 'agents':
        return shell.goTo('agents');
      case 'guard':
        return scrollTo('guard-title');
      default:
        return undefined;
    }
  };
  const setTick = (p: LeakProject, on: boolean) => {
    if (!report) return;
    const next = { ...ticks };
    if (on) next[p.path] = cardSignature(report, p);
    else delete next[p.path];
    writeTicks(stored, next);
    setTicks(next);
  };

  const keys = keyProjectsOf(report);
  const tests = testKeyProjectsOf(report);
  const pushedKeys = report ? keys.filter((p) => p.pushed) : [];
  const tickedPushed = report ? pushedKeys.filter((p) => ticked(report, p, ticks)).length : 0;
  const lead = report ? keys.find((p) => !ticked(report, p, ticks)) : undefined;
  const skipped = notChecked(report?.skipped ?? []);

  return (
    <Room class="safety-room">
      <RoomHead
        band={head.band}
        quill="guard.webp"
        title={head.title}
        text={head.text}
        actions={
          <button type="button" class="btn primary" disabled={checking || !hasScan} onClick={check}>
            {checkButton(checking, report)}
          </button>
        }
      >
        {pushedKeys.length > 0 ? (
          <div class="fix-progress" aria-label={`Keys changed: ${tickedPushed} of ${pushedKeys.length}`}>
            {pushedKeys.length <= 10 ? (
              <span class="dots">
                {pushedKeys.map((p) => (
                  <i key={p.path} class={ticked(report!, p, ticks) ? 'dot done' : 'dot'} />
                ))}
              </span>
            ) : (
              <span class="bar">
                <i style={{ width: `${(100 * tickedPushed) / pushedKeys.length}%` }} />
              </span>
            )}{' '}
            Keys changed in <b>{tickedPushed}</b> of <b>{pushedKeys.length}</b> pushed {pushedKeys.length === 1 ? 'project' : 'projects'}. Tick each
            one when it's done.
          </div>
        ) : null}
      </RoomHead>

      <section class="card safety-check">
        <h2>Safety check</h2>
        <ul class="check-rows">
          {rows.map((row) => (
            <li key={row.id} class={`check-row tone-${row.tone}`} data-id={row.id}>
              <i class="dot" />
              <div>
                <b>{row.title}</b>
                <span class="dim">{row.detail}</span>
              </div>
              {row.action ? (
                <button type="button" class="btn small" onClick={() => act(row)}>
                  {row.action.label}
                </button>
              ) : (
                <span class="dim small">OK</span>
              )}
            </li>
          ))}
        </ul>
      </section>

      {!hasScan ? <p class="dim">Scan your projects first, then check them here.</p> : null}
      {progress ? (
        <div class="leak-progress">
          <span class="bar">
            <i style={{ width: `${progress.total === 0 ? 3 : (100 * progress.done) / progress.total}%` }} />
          </span>
          <span class="dim">{progressLine(progress.done, progress.total, progress.name)}</span>
        </div>
      ) : null}

      {report ? (
        <div id="leaks" class="leak-list">
          {keys.map((p) => (
            <LeakCard key={p.path} report={report} project={p} lead={p === lead} ticks={ticks} setTick={setTick} shell={shell} />
          ))}
        </div>
      ) : null}
      {report && tests.length > 0 ? (
        <details class="test-keys">
          <summary>
            {countText(tests.length, 'project')} with test keys only <span class="dim">· low risk</span>
          </summary>
          {tests.map((p) => (
            <LeakCard key={p.path} report={report} project={p} lead={false} ticks={ticks} setTick={setTick} shell={shell} />
          ))}
        </details>
      ) : null}
      {skipped ? <p class="dim">{skipped}</p> : null}
      {guard.value ? <GuardCard guard={guard.value} setGuard={guard.set} toast={shell.toast} /> : null}
    </Room>
  );
}
