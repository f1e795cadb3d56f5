// The Projects screen: every project of the last scan as a table or a graveyard, with
// filters, a search, a sort, a set of chosen projects to free at once and the inspector.
// It deletes nothing itself: every clean goes through the clean sheet, which the shell
// draws.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Room, type Toast } from '../../kit';
import { rebuildableBytes } from '../../lib/selectors';
import type { Project, ScanReport } from '../../lib/types';
import type { SheetRequest } from '../../shell/context';
import { Inspector } from './Inspector';
import { useProjectKeys } from './keys';
import { ChosenBar, Graveyard, ProjectsHead, ProjectsTable, ProjectsToolbar } from './List';
import {
  canChoose,
  canFreeAlone,
  chosenProjects,
  filterCounts,
  projectRows,
  pruneChosen,
  toggled,
  type Filter,
  type Sort,
  type View,
} from './rows';
import '../../styles/marks.css';
import './projects.css';

export interface ProjectsProps {
  report: ScanReport;
  protectedPaths: readonly string[];
  kept?: readonly string[]; // the folders no clean touches (the protected ones when left out)
  scanning: boolean;
  onReload: () => void;
  onScan: () => void;
  toast: Toast;
  openSheet: (request: SheetRequest) => void; // the shell's sheets: clean, share, backup, agent undo
  filter?: Filter;
  picked?: string | null;
  now?: () => number;
}

export function Projects(props: ProjectsProps) {
  const { report, toast, openSheet } = props;
  const now = (props.now ?? Date.now)();
  const [filter, setFilter] = useState<Filter>(props.filter ?? 'all');
  const [sort, setSort] = useState<Sort>('size');
  const [view, setView] = useState<View>('list');
  const [query, setQuery] = useState('');
  const [picked, setPicked] = useState<string | null>(props.picked ?? null);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [undoCount, setUndoCount] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);

  const protectedSet = useMemo(() => new Set(props.protectedPaths), [props.protectedPaths]);

  // Paths that no longer qualify leave the chosen set whenever the report or the
  // protected list changes.
  useEffect(() => setChosen((c) => pruneChosen(c, report, protectedSet)), [report, protectedSet]);

  const rows = useMemo(() => projectRows(report, { filter, query, sort }), [report, filter, query, sort]);
  const chosenList = chosenProjects(report, chosen, protectedSet);
  const chosenBytes = chosenList.reduce((a, p) => a + rebuildableBytes(p), 0);
  const pickedProject = picked === null ? undefined : report.projects.find((p) => p.id === picked);

  const toggle = (p: Project) => {
    if (!canChoose(p, protectedSet) && !chosen.has(p.path)) return;
    setChosen((c) => toggled(c, p.path));
  };
  const pick = (p: Project) => setPicked((id) => (id === p.id ? null : p.id));
  const clean = (names: string[], sleeping: boolean, onFinished?: () => void) =>
    openSheet({ kind: 'clean', names, sleeping, onFinished });
  const freeChosen = () =>
    clean(
      chosenList.map((p) => p.path),
      chosenList.some((p) => p.state === 'dormant'),
      () => setChosen(new Set()),
    );
  const freeOne = (p: Project) => clean([p.path], p.state === 'dormant');
  const projectSheet = (kind: 'backup' | 'agent-undo', p: Project) =>
    openSheet({
      kind,
      path: p.path,
      name: p.name,
      onFinished: () => {
        if (kind === 'agent-undo') setUndoCount((n) => n + 1);
        props.onReload();
      },
    });

  useProjectKeys({
    rows,
    picked,
    pickedProject,
    list: listRef,
    setPicked,
    toggle,
    freeChosen: chosenList.length > 0 ? freeChosen : null,
    freeOne: pickedProject && canFreeAlone(pickedProject, protectedSet.has(pickedProject.path)) ? freeOne : null,
  });

  const chooseFilter = (f: Filter) => {
    setFilter(f);
    setPicked(null);
  };

  const list = { rows, picked, chosen, protectedSet, now, onPick: pick, onToggle: toggle };
  const noRows = rows.length === 0 ? <p class="dim empty-rows">{query.trim() ? 'Nothing matches.' : 'None here.'}</p> : null;

  return (
    <Room
      class={pickedProject ? 'projects-room with-inspector' : 'projects-room'}
      aside={
        pickedProject ? (
          <Inspector
            project={pickedProject}
            isProtected={protectedSet.has(pickedProject.path)}
            somethingChosen={chosenList.length > 0}
            undoCount={undoCount}
            now={now}
            toast={toast}
            onReload={props.onReload}
            onFree={() => freeOne(pickedProject)}
            onBackup={() => projectSheet('backup', pickedProject)}
            onAgentUndo={() => projectSheet('agent-undo', pickedProject)}
            onClose={() => setPicked(null)}
          />
        ) : null
      }
    >
      <ProjectsHead
        report={report}
        kept={props.kept ?? props.protectedPaths}
        now={now}
        scanning={props.scanning}
        primaryDead={chosenList.length === 0}
        onScan={props.onScan}
        onShare={() => openSheet({ kind: 'share' })}
        onFreeDead={() => clean([], false)}
      />

      <ProjectsToolbar
        filter={filter}
        counts={filterCounts(report)}
        query={query}
        sort={sort}
        view={view}
        onFilter={chooseFilter}
        onQuery={setQuery}
        onSort={setSort}
        onView={setView}
      />

      <div ref={listRef} class="projects-list">
        {noRows ?? (view === 'list' ? <ProjectsTable {...list} /> : <Graveyard {...list} />)}
        {chosenList.length === 0 && rows.length > 0 && view === 'list' ? (
          <p class="keys-hint dim">
            <span class="kbd">↑</span> <span class="kbd">↓</span> to move · <span class="kbd">Space</span> to choose several ·{' '}
            <span class="kbd">⌫</span> to free
          </p>
        ) : null}
      </div>

      {chosenList.length > 0 ? (
        <ChosenBar count={chosenList.length} bytes={chosenBytes} onClear={() => setChosen(new Set())} onFree={freeChosen} />
      ) : null}
    </Room>
  );
}
