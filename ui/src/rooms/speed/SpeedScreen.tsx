// The Speed screen (rooms `speed` and `running`): memory and what can be given back without
// closing apps, the background work that slows things down, and everything running, with
// stopping through the stop sheet.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Room, RoomHead, Waiting, copyText, errorText, toastErrors, useCommand } from '../../kit';
import { homePath, sizeParts, sizeText, uptimeText } from '../../lib/format';
import { firstFreePort, leftoverPids, processGroups, type ProcessGroup } from '../../lib/selectors';
import type { Process, SpeedView } from '../../lib/types';
import type { RoomProps, ShellContext } from '../../shell/context';
import { ask, useRequest } from '../../shell/requests';
import {
  NO_ITEMS_TEXT,
  SPOTLIGHT_TEXT,
  STOPPED_ALREADY,
  canStopKind,
  giveBackLine,
  memoryBar,
  planItems,
  portText,
  processTag,
  processTitle,
  runningHead,
  runningSummary,
  sessionsLine,
  speedHeading,
  spotlightTitle,
  swapNote,
  timeMachineRow,
  type PlanItem,
} from './rows';
import '../../styles/marks.css';
import './speed.css';

function MemoryBar({ view, onCheck }: { view: SpeedView; onCheck: () => void }) {
  const bar = memoryBar(view);
  const swap = swapNote(view);
  return (
    <div class="mem">
      <div class="mem-bar" role="img" aria-label={bar.label}>
        {bar.parts.map((p, i) => (
          <span key={i} class={`mem-part ${p.kind}`} style={{ flexGrow: p.grow }} title={p.tip}>
            {p.label}
          </span>
        ))}
      </div>
      <p class="small">
        {sizeText(bar.used)} of {sizeText(bar.total)} in use
        {swap ? <span class="warn"> {swap}</span> : null}{' '}
        <button type="button" class="link-btn" onClick={onCheck}>
          Check again
        </button>
      </p>
    </div>
  );
}

function Sticker({ item, primary, disabled, onAct }: { item: PlanItem; primary: boolean; disabled: boolean; onAct: () => void }) {
  const [num, unit] = sizeParts(item.bytes);
  return (
    <li class="sticker" data-tint={item.tint} data-key={item.key}>
      <div class="sticker-text">
        <strong>{item.title}</strong>
        <small>{item.detail}</small>
      </div>
      <div class="sticker-size">
        <span class="num">{num}</span>
        <small> {unit}</small>
      </div>
      <button type="button" class={primary ? 'btn primary' : 'btn'} disabled={disabled} onClick={onAct}>
        {item.button}
      </button>
    </li>
  );
}

function ProcessRow({ p, older, newest, open, onToggle, onStop, shell }: {
  p: Process;
  older: boolean;
  newest: boolean;
  open: boolean;
  onToggle: () => void;
  onStop: () => void;
  shell: ShellContext;
}) {
  const tag = processTag(p, older);
  const [main, sub] = processTitle(p);
  return (
    <li class="proc-row" data-pid={p.pid}>
      <div class="proc-line">
        <span class="mono proc-port" title={p.ports.map((x) => `:${x}`).join('  ')}>
          {portText(p)}
        </span>
        <button type="button" class="proc-name" onClick={onToggle}>
          <b>{main}</b>
          {sub}
          {newest ? <span class="go"> newest</span> : null}
          <span class="small dim proc-meta">
            {p.started_by ? `from ${p.started_by} · ` : ''}
            {uptimeText(p.uptime_secs)} · {sizeText(p.rss_bytes)} {open ? '▴' : '▾'}
          </span>
        </button>
        <span class={`pill ${tag.tone ?? ''}`} title={tag.why}>
          {tag.tag}
        </span>
        {p.kind === 'dev_server' && p.ports.length > 0 ? (
          <button type="button" class="btn small" onClick={() => api.openPort(p.ports[0]).catch(toastErrors(shell.toast))}>
            open ↗
          </button>
        ) : null}
        {tag.stoppable && canStopKind(p) ? (
          <button type="button" class="btn small" onClick={onStop}>
            Stop…
          </button>
        ) : null}
      </div>
      {open ? (
        <dl class="proc-details small">
          <p>{tag.why}</p>
          <dt>Command</dt>
          <dd class="mono selectable">{p.command}</dd>
          {p.cwd ? (
            <>
              <dt>Folder</dt>
              <dd class="mono">{homePath(p.cwd)}</dd>
            </>
          ) : null}
          {p.ports.length > 0 ? (
            <>
              <dt>Ports</dt>
              <dd class="mono">{p.ports.map((x) => `:${x}`).join('  ')}</dd>
            </>
          ) : null}
          <dt>Process</dt>
          <dd>
            pid {p.pid}
            {p.started_by ? ` · started by ${p.started_by}${p.session !== undefined ? ` (pid ${p.session})` : ''}` : ''}
          </dd>
          {canStopKind(p) && !tag.stoppable ? (
            <button type="button" class="btn small" onClick={onStop}>
              Stop it anyway…
            </button>
          ) : null}
        </dl>
      ) : null}
    </li>
  );
}

function GroupSection({ group, shell, openPid, setOpenPid, stop }: {
  group: ProcessGroup;
  shell: ShellContext;
  openPid: number | null;
  setOpenPid: (pid: number | null) => void;
  stop: (pids: number[]) => void;
}) {
  const fix = new Set(group.fix.map((p) => p.pid));
  const dupes = group.id === 'duplicates';
  const note = group.id === 'ai' ? (sessionsLine(group) ?? group.note) : group.note;
  return (
    <section class="proc-group" data-group={group.id}>
      <div class="proc-group-head" data-tint={group.tint ?? ''}>
        <b>{group.title}</b> <span class="small dim">{note}</span>
        {dupes && group.fix.length > 0 ? (
          <button type="button" class="btn small" onClick={() => stop(group.fix.map((p) => p.pid))}>
            {group.fixLabel}
          </button>
        ) : null}
      </div>
      <ul>
        {group.processes.map((p) => (
          <ProcessRow
            key={p.pid}
            p={p}
            older={dupes && fix.has(p.pid)}
            newest={dupes && !fix.has(p.pid)}
            open={openPid === p.pid}
            onToggle={() => setOpenPid(openPid === p.pid ? null : p.pid)}
            onStop={() => stop([p.pid])}
            shell={shell}
          />
        ))}
      </ul>
    </section>
  );
}

export function SpeedScreen({ shell }: RoomProps) {
  const speed = useCommand(() => api.speed(), [], { onError: toastErrors(shell.toast) });
  const [acting, setActing] = useState<string | null>(null);
  const [runningOpen, setRunningOpen] = useState(shell.room === 'running');
  const [openPid, setOpenPid] = useState<number | null>(null);
  const list = shell.processes;
  const groups = list ? processGroups(list) : [];
  const leftovers = leftoverPids(groups);

  const stop = (pids: number[]) => shell.openSheet({ kind: 'stop', pids, onFinished: () => speed.reload() });

  // A request to stop the leftovers (Today's, the palette's or a sticker's) opens the stop
  // sheet for them once the list is known.
  useRequest('stop-leftovers', list !== null, () => {
    setRunningOpen(true);
    if (leftovers.length > 0) stop(leftovers);
  });

  const act = (mark: string, call: () => Promise<string>) => {
    setActing(mark);
    call()
      .then((sentence) => shell.toast(sentence), (e: unknown) => shell.toast(errorText(e)))
      .finally(() => {
        setActing(null);
        void speed.reload();
      });
  };

  const onItem = (item: PlanItem) => {
    if (item.action === 'unload' && item.model) act(item.model, () => api.speedOllamaUnload(item.model as string));
    else if (item.action === 'docker') api.openDocker().catch(toastErrors(shell.toast));
    else if (list && leftovers.length === 0) shell.toast(STOPPED_ALREADY);
    else {
      setRunningOpen(true);
      ask('stop-leftovers');
    }
  };

  const view = speed.value;
  const items = view ? planItems(view) : [];
  const line = view ? giveBackLine(view, items) : null;
  const tm = view ? timeMachineRow(view) : null;
  // Background work has rows only where the system has Time Machine or Spotlight.
  const background = view !== null && (view.time_machine || view.spotlight);
  const port = list ? firstFreePort(list) : 3000;

  return (
    <Room class="speed-room">
      <RoomHead band="sky" quill="rocket.webp" title={view ? speedHeading(view.memory) : 'Speed'}>
        {view && line ? (
          <>
            <p class="give-back">
              {line[0]}
              {line[1] ? <b>{line[1]}</b> : null}
              {line[2]}
            </p>
            <MemoryBar
              view={view}
              onCheck={() => {
                void speed.reload();
                void shell.reloadProcesses();
              }}
            />
          </>
        ) : null}
      </RoomHead>
      {!view ? (
        <Waiting />
      ) : (
        <>
          <section class="speed-card plan">
            <h2>{items.length > 0 ? 'Make it faster' : 'Nothing to give back'}</h2>
            <p class="small dim">Biggest first. Nothing quits your apps; each step shows what it does first.</p>
            {items.length === 0 ? (
              <p>{NO_ITEMS_TEXT}</p>
            ) : (
              <>
                <ul class="stickers">
                  {items.map((item, i) => (
                    <Sticker key={item.key} item={item} primary={i === 0} disabled={acting !== null} onAct={() => onItem(item)} />
                  ))}
                </ul>
                <p class="small dim">Apps hold the rest: close the ones you're not using. DustPail never quits apps.</p>
              </>
            )}
          </section>
          {background ? (
            <section class="speed-card background">
              <h2>Background work</h2>
              <p class="small dim">Not memory, but it slows your Mac and drains the battery while it runs.</p>
              {view.time_machine && tm ? (
                <div class="bg-row tm-row">
                  <div>
                    <b>{tm.title}</b>
                    <p class="small dim">{tm.text}</p>
                  </div>
                  {view.tm_skipped > 0 ? (
                    <button type="button" class="link-btn" disabled={acting !== null} onClick={() => act('tm-undo', api.speedTmUndo)}>
                      Back them up again…
                    </button>
                  ) : null}
                  {view.tm_folders > 0 ? (
                    <button type="button" class="btn" disabled={acting !== null} onClick={() => act('tm', api.speedTmSkip)}>
                      Skip them…
                    </button>
                  ) : null}
                </div>
              ) : null}
              {view.spotlight ? (
                <div class="bg-row spotlight-row">
                  <div>
                    <b>{spotlightTitle(view)}</b>
                    <p class="small dim">{SPOTLIGHT_TEXT}</p>
                  </div>
                  <button type="button" class="btn" onClick={() => api.openSpotlightSettings().catch(toastErrors(shell.toast))}>
                    Open settings
                  </button>
                </div>
              ) : null}
            </section>
          ) : null}
        </>
      )}
      <details class="speed-card running" open={runningOpen} onToggle={(e) => setRunningOpen((e.currentTarget as HTMLDetailsElement).open)}>
        <summary>{runningSummary(list)}</summary>
        {!list ? (
          <p class="dim">Looking at what's running…</p>
        ) : (
          <>
            <div class="running-head">
              <b>{runningHead(list)}</b>
              <p class="small dim">
                {leftovers.length > 0 ? `${leftovers.length} ${leftovers.length === 1 ? 'leftover' : 'leftovers'} nobody uses any more. ` : ''}
                Nothing is stopped without a preview and your OK.{' '}
                <button
                  type="button"
                  class="chip"
                  title="Copy the first free port from 3000"
                  onClick={() => void copyText(String(port), () => {}).then((ok) => ok && shell.toast(`Copied ${port}.`))}
                >
                  free port {port}
                </button>
              </p>
              {leftovers.length > 0 ? (
                <button type="button" class="btn primary" onClick={() => stop(leftovers)}>
                  Stop {leftovers.length} {leftovers.length === 1 ? 'leftover' : 'leftovers'}…
                </button>
              ) : null}
            </div>
            {groups.map((g) => (
              <GroupSection key={g.id} group={g} shell={shell} openPid={openPid} setOpenPid={setOpenPid} stop={stop} />
            ))}
          </>
        )}
      </details>
    </Room>
  );
}
