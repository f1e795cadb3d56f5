// The Speed screen's list of everything running: each process with its tag and details,
// in groups, and stopping through the stop sheet.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { copyText, toastErrors } from '../../kit';
import { homePath, sizeText, uptimeText } from '../../lib/format';
import { firstFreePort, type ProcessGroup } from '../../lib/selectors';
import type { Process } from '../../lib/types';
import type { ShellContext } from '../../shell/context';
import {
  canStopKind,
  PORT_CHIP_TITLE,
  portChip,
  portText,
  processTag,
  processTitle,
  runningHead,
  runningSummary,
  sessionsLine,
} from './rows';
import * as store from '../../shell/store';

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
        <div class="proc-details small">
          <p>{tag.why}</p>
          <dl>
            <dt>Command</dt>
            <dd class="mono selectable">{p.command}</dd>
            {p.cwd ? (
              <>
                <dt>Folder</dt>
                <dd class="mono">{homePath(p.cwd, store.home.value)}</dd>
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
          </dl>
          {canStopKind(p) && !tag.stoppable ? (
            <button type="button" class="btn small" onClick={onStop}>
              Stop it anyway…
            </button>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

export function GroupSection({ group, shell, openPid, setOpenPid, stop }: {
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

// Everything running, in groups, with the leftovers' count, the first free port and the way
// to stop them.
export function RunningCard({ list, groups, leftovers, open, onOpen, stop, shell }: {
  list: Process[] | null;
  groups: ProcessGroup[];
  leftovers: number[];
  open: boolean;
  onOpen: (open: boolean) => void;
  stop: (pids: number[]) => void;
  shell: ShellContext;
}) {
  const [openPid, setOpenPid] = useState<number | null>(null);
  const port = list ? firstFreePort(list) : 3000;
  const head = list ? runningHead(list) : null;
  return (
    <details class="speed-card running" open={open} onToggle={(e) => onOpen((e.currentTarget as HTMLDetailsElement).open)}>
      <summary>{runningSummary(list)}</summary>
      {!list ? (
        <p class="dim">Looking at what's running…</p>
      ) : (
        <>
          <div class="running-head">
            {head ? <b>{head}</b> : null}
            <p class="small dim">
              {leftovers.length > 0 ? `${leftovers.length} ${leftovers.length === 1 ? 'leftover' : 'leftovers'} nobody uses any more. ` : ''}
              Nothing is stopped without a preview and your OK.{' '}
              <button
                type="button"
                class="chip"
                title={PORT_CHIP_TITLE}
                onClick={() => void copyText(String(port), () => {}).then((ok) => ok && shell.toast(`Copied ${port}.`))}
              >
                {portChip(port)}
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
  );
}
