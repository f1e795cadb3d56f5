// The Projects screen's parts: the head, the toolbar (filters, search, sort, view), the
// table with one row per project, the graveyard of stones and the bar of chosen ones.
import { Icon, RoomHead } from '../../kit';
import { countText, shortAge, sizeText } from '../../lib/format';
import { backupStatus, rebuildableBytes } from '../../lib/selectors';
import type { Project, ScanReport } from '../../lib/types';
import {
  FILTERS,
  MB,
  SORTS,
  canChoose,
  canFreeText,
  checkTooltip,
  dotState,
  deadTotal,
  headerLine,
  headerTitle,
  rowLabel,
  stoneAge,
  stoneCause,
  stoneMore,
  stoneClass,
  stoneFlag,
  type Filter,
  type Sort,
  type View,
} from './rows';

export interface ToolbarProps {
  filter: Filter;
  counts: Record<Filter, number>;
  query: string;
  sort: Sort;
  view: View;
  onFilter: (f: Filter) => void;
  onQuery: (q: string) => void;
  onSort: (s: Sort) => void;
  onView: (v: View) => void;
}

export function ProjectsToolbar({ filter, counts, query, sort, view, onFilter, onQuery, onSort, onView }: ToolbarProps) {
  return (
    <div class="projects-toolbar">
      <div class="chips">
        {FILTERS.map((f) => (
          <button
            type="button"
            key={f.id}
            class={f.risk ? 'chip risk-chip' : 'chip'}
            aria-pressed={filter === f.id}
            onClick={() => onFilter(f.id)}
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
          onInput={(e) => onQuery((e.currentTarget as HTMLInputElement).value)}
        />
        <label class="sort">
          Sort
          <select value={sort} onChange={(e) => onSort((e.currentTarget as HTMLSelectElement).value as Sort)}>
            {SORTS.map((s) => (
              <option key={s.id} value={s.id}>
                {s.label}
              </option>
            ))}
          </select>
        </label>
        <div class="switch" role="group" aria-label="View">
          <button type="button" aria-pressed={view === 'list'} onClick={() => onView('list')}>
            List
          </button>
          <button type="button" aria-pressed={view === 'graveyard'} onClick={() => onView('graveyard')}>
            Graveyard
          </button>
        </div>
      </div>
    </div>
  );
}

interface RowProps {
  p: Project;
  picked: boolean;
  chosen: ReadonlySet<string>;
  protectedSet: ReadonlySet<string>;
  now: number;
  onPick: (p: Project) => void;
  onToggle: (p: Project) => void;
}

function ProjectRow({ p, picked, chosen, protectedSet, now, onPick, onToggle }: RowProps) {
  const prot = protectedSet.has(p.path);
  const status = backupStatus(p);
  const isChosen = chosen.has(p.path) && canChoose(p, protectedSet);
  const free = canFreeText(p, prot);
  const onRow = (e: MouseEvent) => {
    if (e.metaKey || e.ctrlKey) onToggle(p);
    else onPick(p);
  };
  return (
    <tr
      data-id={p.id}
      class={[picked ? 'picked' : '', isChosen ? 'chosen' : ''].join(' ').trim() || undefined}
      onClick={onRow}
    >
      <td class="pcheck-cell" onClick={(e) => e.stopPropagation()}>
        <input
          type="checkbox"
          class="pcheck"
          aria-label={`Choose ${p.name}`}
          title={checkTooltip(p, prot)}
          checked={isChosen}
          disabled={!canChoose(p, protectedSet)}
          onChange={() => onToggle(p)}
        />
      </td>
      <td>
        {/* The button's label reads the name and more; the stack labels sit beside it, so
            everything the button shows is in what it is called. */}
        <div class="pcell">
          <button type="button" class="prow" aria-label={rowLabel(p, prot)} aria-pressed={picked}>
            <span class={`state-dot ${dotState(p)}`} />
            <b class="pname">{p.name}</b>
            {prot ? <Icon name="shield" size={13} /> : null}
          </button>
          {p.kind.slice(0, 2).map((k) => (
            <span class="stack" key={k}>
              {k}
            </span>
          ))}
        </div>
      </td>
      <td class="num dim">{shortAge(p.last_activity_at, now)}</td>
      <td class="hide-1180 subject-col subject">
        {p.last_subject ? `"${p.last_subject}"` : <span class="dim">–</span>}
      </td>
      <td>{status.tone !== 'ok' ? <span class={`tag ${status.tone}`}>{status.label}</span> : null}</td>
      <td class="right">
        {free === 'in use' || free === 'protected' || free === 'left alone' ? (
          <span class="dim">{free}</span>
        ) : free === '–' ? (
          '–'
        ) : (
          <span class="go num">{free}</span>
        )}
      </td>
    </tr>
  );
}

export interface ListProps {
  rows: readonly Project[];
  picked: string | null;
  chosen: ReadonlySet<string>;
  protectedSet: ReadonlySet<string>;
  now: number;
  onPick: (p: Project) => void;
  onToggle: (p: Project) => void;
}

export function ProjectsTable({ rows, picked, ...rest }: ListProps) {
  return (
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
        {rows.map((p) => (
          <ProjectRow key={p.id} p={p} picked={picked === p.id} {...rest} />
        ))}
      </tbody>
    </table>
  );
}

export function Graveyard({ rows, picked, protectedSet, now, onPick }: ListProps) {
  return (
    <div class="graveyard">
      {rows.map((p) => {
        const flag = stoneFlag(p, protectedSet.has(p.path));
        const bytes = rebuildableBytes(p);
        return (
          <button
            type="button"
            key={p.id}
            data-id={p.id}
            class={picked === p.id ? `${stoneClass(p)} picked` : stoneClass(p)}
            aria-pressed={picked === p.id}
            onClick={() => onPick(p)}
          >
            {flag ? <span class={`pill flag ${flag.tone}`}>{flag.text}</span> : <span class="flag-space" />}
            <span class="stone-name" title={p.name}>
              {p.name}
            </span>
            <span class="stone-size num">{bytes >= MB ? sizeText(bytes) : '–'}</span>
            <span class="stone-age dim">{stoneAge(p, now)}</span>
            <span class="pill cause">{stoneCause(p)}</span>
            <span class="visually-hidden">{stoneMore(p)}</span>
          </button>
        );
      })}
    </div>
  );
}

export interface HeadProps {
  report: ScanReport;
  kept: readonly string[]; // the folders no clean touches
  now: number;
  scanning: boolean;
  primaryDead: boolean; // the dead-projects button is the main one while nothing is chosen
  onScan: () => void;
  onShare: () => void;
  onFreeDead: () => void;
}

export function ProjectsHead({ report, kept, now, scanning, primaryDead, onScan, onShare, onFreeDead }: HeadProps) {
  const dead = deadTotal(report, kept);
  return (
    <RoomHead
      band="lavender"
      compact
      quill="mourner.webp"
      title={headerTitle(report)}
      text={headerLine(report, now)}
      actions={
        <>
          <button type="button" class="btn small" disabled={scanning} onClick={onScan}>
            <Icon name="refresh" size={16} />
            Scan again
          </button>
          <button type="button" class="btn small" disabled={scanning} onClick={onShare}>
            Share
          </button>
          {dead >= MB ? (
            <button type="button" class={primaryDead ? 'btn small primary' : 'btn small'} disabled={scanning} onClick={onFreeDead}>
              Free {sizeText(dead)} in dead projects…
            </button>
          ) : null}
        </>
      }
    />
  );
}

export function ChosenBar({ count, bytes, onClear, onFree }: { count: number; bytes: number; onClear: () => void; onFree: () => void }) {
  return (
    <div class="chosen-bar" role="region" aria-label="Chosen projects">
      <b>{countText(count, 'project')}</b>
      <span class="num">{sizeText(bytes)}</span>
      <button type="button" class="link-btn" onClick={onClear}>
        Clear
      </button>
      <button type="button" class="btn primary" disabled={bytes < MB} onClick={onFree}>
        Free {sizeText(bytes)}…
      </button>
    </div>
  );
}
