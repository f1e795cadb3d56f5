// The Projects screen: every project of the last scan as a table or a graveyard, with
// filters, a search, a sort, a set of chosen projects to free at once and the inspector.
// It deletes nothing itself: every clean goes through the clean sheet.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Icon, RoomHead, type Toast } from '../../kit';
import { countText, shortAge, sizeText } from '../../lib/format';
import { backupStatus, rebuildableBytes } from '../../lib/selectors';
import type { Project, ScanReport } from '../../lib/types';
import { CleanSheet } from '../../sheets/clean/CleanSheet';
import { Inspector } from './Inspector';
import {
  FILTERS,
  MB,
  SORTS,
  canChoose,
  canFreeAlone,
  canFreeText,
  checkTooltip,
  chosenProjects,
  deadTotal,
  filterCounts,
  headerLine,
  headerTitle,
  projectRows,
  pruneChosen,
  rowLabel,
  stoneAge,
  stoneCause,
  stoneClass,
  stoneFlag,
  stoneLabel,
  toggled,
  type Filter,
  type Sort,
  type View,
} from './rows';
import '../../styles/marks.css';
import './projects.css';

// A sheet the Projects screen asks for that another part of the interface draws.
export type OtherSheet = { kind: 'backup' | 'agent-undo'; path: string; name: string };

export interface ProjectsProps {
  report: ScanReport;
  protectedPaths: readonly string[];
  scanning: boolean;
  onReload: () => void;
  onScan: () => void;
  toast: Toast;
  filter?: Filter;
  picked?: string | null;
  // Opens the share sheet with its graveyard cards.
  onShare?: () => void;
  // Draws the backup and agent-undo sheets; `done` is called after a backup or an agent
  // undo went through.
  renderSheet?: (sheet: OtherSheet, close: () => void, done: () => void) => ComponentChildren;
  now?: () => number;
}

interface CleanRequest {
  names: string[];
  sleeping: boolean;
  chosen: boolean; // opened from the chosen set: emptied after the clean
}

// Keys belong to the screen only when nothing else has them.
function keysAreOurs(e: KeyboardEvent): boolean {
  if (e.metaKey || e.ctrlKey || e.altKey || e.defaultPrevented) return false;
  if (document.querySelector('.sheet, .palette, [data-palette="open"]')) return false;
  const el = document.activeElement as HTMLElement | null;
  if (el && (el.matches('input, textarea, select, [role="menu"], [role="menu"] *') || el.isContentEditable)) return false;
  return true;
}

export function Projects(props: ProjectsProps) {
  const { report, toast } = props;
  const now = (props.now ?? Date.now)();
  const [filter, setFilter] = useState<Filter>(props.filter ?? 'all');
  const [sort, setSort] = useState<Sort>('size');
  const [view, setView] = useState<View>('list');
  const [query, setQuery] = useState('');
  const [picked, setPicked] = useState<string | null>(props.picked ?? null);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [clean, setClean] = useState<CleanRequest | null>(null);
  const [other, setOther] = useState<OtherSheet | null>(null);
  const [undoCount, setUndoCount] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);

  const protectedSet = useMemo(() => new Set(props.protectedPaths), [props.protectedPaths]);
  const isProtected = (p: Project) => protectedSet.has(p.path);

  // Paths that no longer qualify leave the chosen set whenever the report or the
  // protected list changes.
  useEffect(() => setChosen((c) => pruneChosen(c, report, protectedSet)), [report, protectedSet]);

  const rows = useMemo(() => projectRows(report, { filter, query, sort }), [report, filter, query, sort]);
  const counts = filterCounts(report);
  const chosenList = chosenProjects(report, chosen, protectedSet);
  const chosenBytes = chosenList.reduce((a, p) => a + rebuildableBytes(p), 0);
  const dead = deadTotal(report);
  const pickedProject = picked === null ? undefined : report.projects.find((p) => p.id === picked);

  const toggle = (p: Project) => {
    if (!canChoose(p, protectedSet) && !chosen.has(p.path)) return;
    setChosen((c) => toggled(c, p.path));
  };
  const pick = (p: Project) => setPicked((id) => (id === p.id ? null : p.id));
  const freeChosen = () =>
    setClean({ names: chosenList.map((p) => p.path), sleeping: chosenList.some((p) => p.state === 'dormant'), chosen: true });
  const freeOne = (p: Project) => setClean({ names: [p.path], sleeping: p.state === 'dormant', chosen: false });

  // The keys of the window: arrows move the pick, Space chooses, Backspace frees.
  const live = useRef({ rows, picked, chosenList, pickedProject, freeChosen, freeOne, toggle, isProtected });
  live.current = { rows, picked, chosenList, pickedProject, freeChosen, freeOne, toggle, isProtected };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = live.current;
      if (e.key === 'Escape') {
        if (s.picked !== null && keysAreOurs(e)) {
          e.preventDefault();
          setPicked(null);
        }
        return;
      }
      if (!keysAreOurs(e) || s.rows.length === 0) return;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const at = s.rows.findIndex((p) => p.id === s.picked);
        const next =
          at < 0 ? 0 : e.key === 'ArrowDown' ? Math.min(s.rows.length - 1, at + 1) : Math.max(0, at - 1);
        const id = s.rows[next].id;
        setPicked(id);
        requestAnimationFrame(() =>
          listRef.current?.querySelector(`[data-id="${CSS.escape(id)}"]`)?.scrollIntoView({ block: 'nearest' }),
        );
      } else if (e.key === ' ') {
        const el = document.activeElement;
        const onPage = !el || el === document.body || el === document.documentElement;
        if (!s.pickedProject || !(onPage || listRef.current?.contains(el))) return;
        e.preventDefault();
        s.toggle(s.pickedProject);
      } else if (e.key === 'Backspace' || e.key === 'Delete') {
        if (s.chosenList.length > 0) {
          e.preventDefault();
          s.freeChosen();
        } else if (s.pickedProject && canFreeAlone(s.pickedProject, s.isProtected(s.pickedProject))) {
          e.preventDefault();
          s.freeOne(s.pickedProject);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const chooseFilter = (f: Filter) => {
    setFilter(f);
    setPicked(null);
  };

  const afterClean = () => {
    if (clean?.chosen) setChosen(new Set());
    props.onReload();
  };

  const noRows = rows.length === 0 ? <p class="dim empty-rows">{query.trim() ? 'Nothing matches.' : 'None here.'}</p> : null;

  return (
    <div class={pickedProject ? 'room projects-room with-inspector' : 'room projects-room'}>
      <div class="room-main">
        <RoomHead
          band="lavender"
          compact
          quill="mourner.webp"
          title={headerTitle(report)}
          text={headerLine(report, now)}
          actions={
            <>
              <button type="button" class="btn small" disabled={props.scanning} onClick={props.onScan}>
                <Icon name="refresh" size={16} />
                Scan again
              </button>
              <button type="button" class="btn small" disabled={props.scanning} onClick={() => props.onShare?.()}>
                Share
              </button>
              {dead >= MB ? (
                <button
                  type="button"
                  class={chosenList.length === 0 ? 'btn small primary' : 'btn small'}
                  disabled={props.scanning}
                  onClick={() => setClean({ names: [], sleeping: false, chosen: false })}
                >
                  Free {sizeText(dead)} in dead projects…
                </button>
              ) : null}
            </>
          }
        />

        <div class="projects-toolbar">
          <div class="chips">
            {FILTERS.map((f) => (
              <button
                type="button"
                key={f.id}
                class={f.risk ? 'chip risk-chip' : 'chip'}
                aria-pressed={filter === f.id}
                onClick={() => chooseFilter(f.id)}
              >
                {f.label} <span class="mono">{counts[f.id]}</span>
              </button>
            ))}
          </div>
          <div class="tools">
            <input
              type="search"
              placeholder="Find a project"
              aria-label="Find a project"
              value={query}
              onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
            />
            <label class="sort">
              Sort
              <select value={sort} onChange={(e) => setSort((e.currentTarget as HTMLSelectElement).value as Sort)}>
                {SORTS.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.label}
                  </option>
                ))}
              </select>
            </label>
            <div class="switch" role="group" aria-label="View">
              <button type="button" aria-pressed={view === 'list'} onClick={() => setView('list')}>
                List
              </button>
              <button type="button" aria-pressed={view === 'graveyard'} onClick={() => setView('graveyard')}>
                Graveyard
              </button>
            </div>
          </div>
        </div>

        <div ref={listRef} class="projects-list">
          {noRows ??
            (view === 'list' ? (
              <table class="ptable" aria-label="Projects">
                <thead>
                  <tr>
                    <th aria-hidden="true" />
                    <th>Project</th>
                    <th>Touched</th>
                    <th class="hide-1180 subject-col">Where you left off</th>
                    <th>Needs you</th>
                    <th class="right">Can free</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((p) => {
                    const prot = isProtected(p);
                    const status = backupStatus(p);
                    const isChosen = chosen.has(p.path) && canChoose(p, protectedSet);
                    const free = canFreeText(p);
                    const onRow = (e: MouseEvent) => {
                      if (e.metaKey || e.ctrlKey) toggle(p);
                      else pick(p);
                    };
                    return (
                      <tr
                        key={p.id}
                        data-id={p.id}
                        class={[picked === p.id ? 'picked' : '', isChosen ? 'chosen' : ''].join(' ').trim() || undefined}
                        onClick={onRow}
                      >
                        <td class="pcheck-cell" onClick={(e) => e.stopPropagation()}>
                          <input
                            type="checkbox"
                            class="pcheck"
                            aria-label={`Choose ${p.name}`}
                            title={checkTooltip(p, prot)}
                            checked={isChosen}
                            disabled={p.state === 'alive' || prot}
                            onChange={() => toggle(p)}
                          />
                        </td>
                        <td>
                          <button type="button" class="prow" aria-label={rowLabel(p)} aria-pressed={picked === p.id}>
                            <span class={`state-dot ${p.state}`} />
                            <b class="pname">{p.name}</b>
                            {p.kind.slice(0, 2).map((k) => (
                              <span class="stack" key={k}>
                                {k}
                              </span>
                            ))}
                            {prot ? <Icon name="shield" size={13} /> : null}
                          </button>
                        </td>
                        <td class="num dim">{shortAge(p.last_activity_at, now)}</td>
                        <td class="hide-1180 subject-col subject">
                          {p.last_subject ? `"${p.last_subject}"` : <span class="dim">–</span>}
                        </td>
                        <td>{status.tone !== 'ok' ? <span class={`tag ${status.tone}`}>{status.label}</span> : null}</td>
                        <td class="right">
                          {free === 'in use' ? (
                            <span class="dim">in use</span>
                          ) : free === '–' ? (
                            '–'
                          ) : (
                            <span class="go num">{free}</span>
                          )}
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            ) : (
              <div class="graveyard">
                {rows.map((p) => {
                  const flag = stoneFlag(p, isProtected(p));
                  const bytes = rebuildableBytes(p);
                  return (
                    <button
                      type="button"
                      key={p.id}
                      data-id={p.id}
                      class={picked === p.id ? `${stoneClass(p)} picked` : stoneClass(p)}
                      aria-label={stoneLabel(p)}
                      aria-pressed={picked === p.id}
                      onClick={() => pick(p)}
                    >
                      {flag ? <span class={`pill flag ${flag.tone}`}>{flag.text}</span> : <span class="flag-space" />}
                      <span class="stone-name" title={p.name}>
                        {p.name}
                      </span>
                      <span class="stone-size num">{bytes >= MB ? sizeText(bytes) : '–'}</span>
                      <span class="stone-age dim">{stoneAge(p, now)}</span>
                      <span class="pill cause">{stoneCause(p)}</span>
                    </button>
                  );
                })}
              </div>
            ))}
          {chosenList.length === 0 && rows.length > 0 && view === 'list' ? (
            <p class="keys-hint dim">
              <span class="kbd">↑</span> <span class="kbd">↓</span> to move · <span class="kbd">Space</span> to choose several ·{' '}
              <span class="kbd">⌫</span> to free
            </p>
          ) : null}
        </div>

        {chosenList.length > 0 ? (
          <div class="chosen-bar" role="region" aria-label="Chosen projects">
            <b>{countText(chosenList.length, 'project')}</b>
            <span class="num">{sizeText(chosenBytes)}</span>
            <button type="button" class="link-btn" onClick={() => setChosen(new Set())}>
              Clear
            </button>
            <button type="button" class="btn primary" disabled={chosenBytes < MB} onClick={freeChosen}>
              Free {sizeText(chosenBytes)}…
            </button>
          </div>
        ) : null}
      </div>

      {pickedProject ? (
        <Inspector
          project={pickedProject}
          isProtected={isProtected(pickedProject)}
          somethingChosen={chosenList.length > 0}
          undoCount={undoCount}
          now={now}
          toast={toast}
          onReload={props.onReload}
          onFree={() => freeOne(pickedProject)}
          onBackup={() => setOther({ kind: 'backup', path: pickedProject.path, name: pickedProject.name })}
          onAgentUndo={() => setOther({ kind: 'agent-undo', path: pickedProject.path, name: pickedProject.name })}
          onClose={() => setPicked(null)}
        />
      ) : null}

      {clean ? (
        <CleanSheet
          names={clean.names}
          sleeping={clean.sleeping}
          onClose={() => setClean(null)}
          onFinished={afterClean}
          onShare={
            props.onShare
              ? () => {
                  setClean(null);
                  props.onShare?.();
                }
              : undefined
          }
        />
      ) : null}
      {other && props.renderSheet
        ? props.renderSheet(
            other,
            () => setOther(null),
            () => {
              if (other.kind === 'agent-undo') setUndoCount((n) => n + 1);
              props.onReload();
            },
          )
        : null}
    </div>
  );
}
