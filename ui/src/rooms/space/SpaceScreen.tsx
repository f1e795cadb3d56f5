// The Space screen: where a plan of Today's leads. Three views, picked by the shell:
// merged worktrees and sleeping projects (both into the clean sheet) and the tool caches
// outside the projects (into the cache-clearing sheet).
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { BackLink, Room, RoomHead, copyText, toastErrors } from '../../kit';
import { homePath, shortAge, sizeText } from '../../lib/format';
import { backupStatus, rebuildableBytes, sleepingProjects } from '../../lib/selectors';
import type { Finding, ScanReport } from '../../lib/types';
import type { RoomProps, ShellContext } from '../../shell/context';
import {
  BLOCKED_TITLE,
  CACHES_TEXT,
  NOT_MEASURED_TEXT,
  PASTE_IT,
  SLEEPING_TEXT,
  VIEWS,
  VIEWS_LABEL,
  WHOLE_FOLDER_TIP,
  WORKTREES_TEXT,
  blockedLine,
  cacheGroups,
  cacheSums,
  cachesHeading,
  clearButton,
  freeAllLabel,
  pickedCleaners,
  freeAllPaths,
  noteText,
  rowButton,
  shownName,
  sleepingButton,
  sleepingHeading,
  startTicks,
  wholeFolder,
  worktreeLine,
  worktreeRows,
  worktreesHeading,
} from './rows';
import '../../styles/marks.css';
import './space.css';
import { WORDS } from '../../lib/platform';
import * as store from '../../shell/store';

type ViewProps = { shell: ShellContext; report: ScanReport };

// The way back to Today and the switch between the room's views.
function SpaceNav({ shell }: { shell: ShellContext }) {
  return (
    <div class="space-nav">
      <BackLink onBack={shell.goToday} />
      <div class="switch" role="group" aria-label={VIEWS_LABEL}>
        {VIEWS.map((v) => (
          <button key={v.id} type="button" aria-pressed={shell.spaceView === v.id} onClick={() => shell.openPlan(v.id)}>
            {v.label}
          </button>
        ))}
      </div>
    </div>
  );
}

function WorktreesView({ shell, report }: ViewProps) {
  const rows = worktreeRows(report, store.kept.value);
  const all = freeAllLabel(rows);
  const clean = (names: string[]) => shell.openSheet({ kind: 'clean', names, worktrees: true });
  return (
    <>
      <RoomHead
        band="lavender"
        before={<SpaceNav shell={shell} />}
        title={worktreesHeading(rows)}
        text={WORKTREES_TEXT}
        actions={
          all ? (
            <button type="button" class="btn primary" onClick={() => clean(freeAllPaths(rows))}>
              {all}
            </button>
          ) : null
        }
      />
      {rows.length === 0 ? (
        <p class="dim">No worktrees in the projects DustPail scanned.</p>
      ) : (
        rows.map((row) => {
          const [before, merged, after] = worktreeLine(row);
          return (
            <section key={row.project.path} class="space-card wt-row">
              <div class="space-card-head">
                <h3>{row.project.name}</h3>
                <span class="mono small dim">{homePath(row.project.path, store.home.value)}</span>
                <button type="button" class="btn small" disabled={row.kept || row.merged.length === 0} onClick={() => clean([row.project.path])}>
                  {rowButton(row)}
                </button>
              </div>
              <p class="small">
                {before}
                <b class="go">{merged}</b>
                {after}
              </p>
            </section>
          );
        })
      )}
    </>
  );
}

function SleepingView({ shell, report }: ViewProps) {
  const projects = sleepingProjects(report, store.kept.value);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const allTicked = projects.length > 0 && projects.every((p) => ticked.has(p.path));
  const toggle = (path: string) =>
    setTicked((t) => {
      const next = new Set(t);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  const label = sleepingButton(projects, ticked);
  const open = () =>
    shell.openSheet({ kind: 'clean', names: projects.filter((p) => ticked.has(p.path)).map((p) => p.path), sleeping: true, onFinished: () => setTicked(new Set()) });
  return (
    <>
      <RoomHead
        band="lavender"
        before={<SpaceNav shell={shell} />}
        title={sleepingHeading(projects)}
        text={SLEEPING_TEXT}
        actions={
          // With nothing to pick, there is nothing to tick or free either.
          projects.length === 0 ? null : (
            <>
              <button type="button" class="btn" onClick={() => setTicked(allTicked ? new Set() : new Set(projects.map((p) => p.path)))}>
                {allTicked ? 'Untick all' : 'Tick all'}
              </button>
              <button type="button" class="btn primary" disabled={ticked.size === 0} onClick={open}>
                {label}
              </button>
            </>
          )
        }
      />
      {projects.length === 0 ? (
        <p class="dim">No sleeping projects with anything to free.</p>
      ) : (
        <table class="sleep-table">
          <tbody>
            {projects.map((p) => {
              const status = backupStatus(p);
              return (
                <tr key={p.path} class="sleep-row">
                  <td>
                    <input type="checkbox" aria-label={`Free ${p.name}`} checked={ticked.has(p.path)} onChange={() => toggle(p.path)} />
                  </td>
                  <td>
                    <b>{p.name}</b>
                  </td>
                  <td class="dim">{shortAge(p.last_activity_at)}</td>
                  <td>{p.last_subject ? `"${p.last_subject}"` : <span class="dim">no commits</span>}</td>
                  <td>
                    <span class={`tag ${status.tone}`}>{status.label}</span>
                  </td>
                  <td class="num go">{sizeText(rebuildableBytes(p))}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </>
  );
}

function CacheRow({ f, ticked, onTick }: { f: Finding; ticked: boolean; onTick: () => void }) {
  const name = shownName(f);
  return (
    <li class="cache-row" data-cleaner={f.cleaner}>
      <input
        type="checkbox"
        aria-label={`Clear ${name}`}
        checked={ticked && !f.cannot_clear && f.bytes > 0}
        disabled={!!f.cannot_clear || f.bytes === 0}
        onChange={onTick}
      />
      <div class="cache-what">
        <b>{name}</b>
        <span class="small dim">{noteText(f)}</span>
      </div>
      {wholeFolder(f) ? (
        <span class="num dim" title={WHOLE_FOLDER_TIP}>
          of {sizeText(f.bytes)}
        </span>
      ) : (
        <span class="num go">{sizeText(f.bytes)}</span>
      )}
      {f.clean_command ? <code class="small">{f.clean_command}</code> : null}
    </li>
  );
}

// Caches listed for what they are, with nothing to tick or press: those that can't be cleared
// now and those that are kept.
function QuietRows({ findings, name }: { findings: Finding[]; name: (f: Finding) => string }) {
  return (
    <ul>
      {findings.map((f) => (
        <li key={f.id} class="cache-row">
          <div class="cache-what">
            <b>{name(f)}</b>
            <span class="small dim">{noteText(f)}</span>
          </div>
          <span class="num dim">{sizeText(f.bytes)}</span>
        </li>
      ))}
    </ul>
  );
}

function CachesView({ shell, report }: ViewProps) {
  const [ticked, setTicked] = useState<string[]>(() => startTicks(report));
  const groups = cacheGroups(report);
  if (report.global_findings.length === 0) {
    return (
      <RoomHead
        band="lavender"
        before={<SpaceNav shell={shell} />}
        title="Caches weren't measured."
        text={NOT_MEASURED_TEXT}
        actions={
          <button type="button" class="btn primary" onClick={() => shell.openSettingsAt('set-scanning')}>
            Open Settings
          </button>
        }
      />
    );
  }
  const picked = pickedCleaners(report, ticked);
  const sums = cacheSums(report, picked);
  const tick = (id: string) => setTicked((t) => (t.includes(id) ? t.filter((x) => x !== id) : [...t, id]));
  const copy = async (command: string) => {
    if (await copyText(command, shell.toast, command)) shell.toast(PASTE_IT);
  };
  return (
    <>
      <RoomHead
        band="lavender"
        before={<SpaceNav shell={shell} />}
        title={cachesHeading(sums)}
        text={CACHES_TEXT}
        actions={
          <button
            type="button"
            class="btn primary"
            disabled={picked.length === 0}
            onClick={() =>
              shell.openSheet({
                kind: 'caches',
                ids: picked,
                onShare: () => shell.openSheet({ kind: 'share' }),
                // The caches just cleared were measured again; they are ticked no more.
                onFinished: (cleared) => setTicked((t) => t.filter((id) => !cleared.includes(id))),
              })
            }
          >
            {clearButton(sums, picked)}
          </button>
        }
      />
      {groups.can.length > 0 ? (
        <section class="space-card cache-group can-clear">
          <h3>
            DustPail can clear <span class="dim">with each tool's own command</span>
          </h3>
          <ul>
            {groups.can.map((f) => (
              <CacheRow key={f.id} f={f} ticked={!!f.cleaner && ticked.includes(f.cleaner)} onTick={() => f.cleaner && tick(f.cleaner)} />
            ))}
          </ul>
        </section>
      ) : null}
      {groups.blocked.length > 0 ? (
        <section class="space-card cache-group cant-clear">
          <h3>
            {BLOCKED_TITLE} <span class="dim">{blockedLine(groups.blocked)}</span>
          </h3>
          <QuietRows findings={groups.blocked} name={shownName} />
        </section>
      ) : null}
      {groups.call.length > 0 ? (
        <section class="space-card cache-group your-call">
          <h3>
            Your call <span class="dim">only you know which of these you still need</span>
          </h3>
          <ul>
            {groups.call.map((f) => (
              <li key={f.id} class="cache-row">
                <div class="cache-what">
                  <b>{f.label}</b>
                  <span class="small dim">{noteText(f)}</span>
                </div>
                <span class="num">{sizeText(f.bytes)}</span>
                {f.clean_command ? (
                  <button type="button" class="btn small" title={f.clean_command} onClick={() => void copy(f.clean_command as string)}>
                    Copy command
                  </button>
                ) : null}
                {f.path ? (
                  <button type="button" class="btn small" onClick={() => api.reveal(f.path as string).catch(toastErrors(shell.toast))}>
                    Show in {WORDS.file_manager}
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {groups.kept.length > 0 ? (
        <section class="space-card cache-group kept">
          <h3>
            Kept <span class="dim">yours, never cleared</span>
          </h3>
          <QuietRows findings={groups.kept} name={(f) => f.label} />
        </section>
      ) : null}
    </>
  );
}

export function SpaceScreen({ shell }: RoomProps) {
  const report = store.report.value;
  if (!report) return null;
  const view = shell.spaceView;
  return (
    <Room class={`space-room space-${view}`}>
      {view === 'worktrees' ? (
        <WorktreesView shell={shell} report={report} />
      ) : view === 'sleeping' ? (
        <SleepingView shell={shell} report={report} />
      ) : (
        <CachesView key={report.scanned_at} shell={shell} report={report} />
      )}
    </Room>
  );
}
