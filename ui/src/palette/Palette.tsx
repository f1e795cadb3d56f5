// The command palette: one search box over ports, processes, projects, code, snippets,
// actions and rooms. Return runs the selected item (Ctrl- or Command-Return its alternative);
// only the code search goes to the app, after a 300 ms pause.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../bridge';
import { Icon, copyText, readEditor, toastErrors } from '../kit';
import { triggerText } from '../lib/format';
import { leftoverPids, processGroups } from '../lib/selectors';
import type { ShellContext } from '../shell/context';
import * as store from '../shell/store';
import { buildItems, moveSelection, portQuery, searchesCode, shownList, type Actions, type CodeHit, type Item, type Snippet } from './items';
import './palette.css';
import { commandKeys } from '../lib/platform';

export const CODE_DELAY_MS = 300;
const NOTHING = 'Nothing matches.';
const SEARCHING = 'Searching your code…';
const LIST_LABEL = 'Results';

function snippetList(answer: unknown): Snippet[] {
  const list = Array.isArray(answer) ? answer : (answer as { snippets?: unknown } | null)?.snippets;
  return Array.isArray(list) ? (list.filter((s) => s && typeof s.trigger === 'string' && typeof s.text === 'string') as Snippet[]) : [];
}

const MONO_GROUPS = new Set(['Snippets', 'Ports', 'In your code']);

export interface PaletteProps {
  shell: ShellContext;
  onClose: () => void;
  onStopLeftovers: () => void;
  onNewSnippet: () => void;
}

export function Palette({ shell, onClose, onStopLeftovers, onNewSnippet }: PaletteProps) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [code, setCode] = useState<{ query: string; hits: CodeHit[] } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const latest = useRef('');
  const editor = useMemo(readEditor, []);
  const report = store.report.value;
  const hasReport = report !== null;
  const prefix = store.snippetPrefix.value;

  useLayoutEffect(() => input.current?.focus(), []);
  useEffect(() => {
    api.snippets().then(
      (a) => setSnippets(snippetList(a)),
      () => {},
    );
  }, []);

  // The code search: a pending one is dropped whenever the query changes, and an
  // answer counts only while its query is still the latest.
  useEffect(() => {
    latest.current = query.trim();
    if (!searchesCode(query, hasReport)) {
      setCode(null);
      return;
    }
    const asked = query.trim();
    const timer = setTimeout(() => {
      // A failed search answers with no lines, so the palette stops saying it searches.
      const answer = (hits: unknown) => {
        if (latest.current === asked) setCode({ query: asked, hits: Array.isArray(hits) ? (hits as CodeHit[]) : [] });
      };
      api.searchCode(asked).then(answer, () => answer([]));
    }, CODE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, hasReport]);

  // Who listens on a port is asked when the port is typed: the shell's list may be half a
  // minute old, and a server started since must not read as free.
  const port = portQuery(query);
  const { reloadProcesses } = shell;
  useEffect(() => {
    if (port !== null) void reloadProcesses();
  }, [port, reloadProcesses]);

  const processes = store.processes.value ?? [];
  const actions: Actions = {
    openPort: (port) => void api.openPort(port).catch(toastErrors(shell.toast)),
    goTo: (room) => shell.goTo(room as Parameters<ShellContext['goTo']>[0]),
    pickProject: (id) => shell.openProjects(null, id),
    openProject: (path) => void api.openProject(path, editor).catch(toastErrors(shell.toast)),
    openCode: (h) => void api.openCode(h.project_path, h.file, h.line, editor).catch(toastErrors(shell.toast)),
    copySnippet: (s) => {
      const shown = triggerText(s.trigger, prefix);
      void copyText(s.text, shell.toast).then((copied) => {
        if (!copied) return;
        shell.toast(`Copied ${shown}.`);
        api.snippetUsed(s.trigger).catch(() => {});
      });
    },
    startScan: shell.startScan,
    stopLeftovers: onStopLeftovers,
    openPlan: (plan) => shell.openPlan(plan as Parameters<ShellContext['openPlan']>[0]),
    share: () => shell.openSheet({ kind: 'share' }),
    newSnippet: onNewSnippet,
  };
  // The code search for this query hasn't answered yet (it waits for the pause, or runs).
  const searching = searchesCode(query, hasReport) && code?.query !== query.trim();
  const items: Item[] = shownList(
    buildItems(
      {
        query,
        report,
        processes,
        snippets,
        prefix,
        scanning: shell.scanning,
        kept: store.kept.value,
        leftovers: leftoverPids(processGroups(processes)),
        code,
        editor,
        now: Date.now(),
      },
      actions,
    ),
    query,
  );

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [selected, query]);

  const runItem = (item: Item | undefined, alternative: boolean) => {
    if (!item) return;
    const action = alternative && item.alt ? item.alt : item.run;
    if (!action) return;
    onClose();
    action();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((s) => moveSelection(s, e.key as 'ArrowDown' | 'ArrowUp', items.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      runItem(items[selected], e.metaKey || e.ctrlKey);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };

  // The rows: a group heading wherever the group changes, then the item.
  const rows: preact.JSX.Element[] = [];
  items.forEach((item, i) => {
    if (i === 0 || items[i - 1].group !== item.group) {
      rows.push(
        <li class="palette-group" role="presentation" key={`g-${item.group}`}>
          {item.group}
        </li>,
      );
    }
    rows.push(
      <li
        key={item.id}
        class="palette-item"
        role="option"
        data-id={item.id}
        aria-selected={i === selected}
        onMouseMove={() => i !== selected && setSelected(i)}
        onClick={(e) => runItem(item, e.metaKey || e.ctrlKey)}
      >
        <span class="palette-icon" data-tint={item.tint}>
          <Icon name={item.icon} />
        </span>
        <span class="palette-text">
          <b class={MONO_GROUPS.has(item.group) ? 'mono' : undefined}>{item.title}</b>
          {item.subtitle ? <span class="dim small">{item.subtitle}</span> : null}
        </span>
        {item.hint ? <span class="kbd">{item.hint}</span> : null}
      </li>,
    );
  });

  return (
    <div class="palette-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="palette" role="dialog" aria-modal="true" aria-label="Find anything" onKeyDown={onKeyDown}>
        <div class="palette-input">
          <Icon name="search" />
          <input
            ref={input}
            value={query}
            placeholder="Find a project, port, snippet or code…"
            aria-label="Find a project, port, snippet or room"
            onInput={(e) => {
              setQuery((e.currentTarget as HTMLInputElement).value);
              setSelected(0);
            }}
          />
          <span class="kbd">esc</span>
        </div>
        {items.length === 0 ? (
          searching ? null : <p class="palette-none dim">{NOTHING}</p>
        ) : (
          <ul class="palette-list" ref={list} role="listbox" aria-label={LIST_LABEL} tabIndex={0}>
            {rows}
          </ul>
        )}
        {searching ? (
          <p class="palette-searching dim" role="status">
            {SEARCHING}
          </p>
        ) : null}
        <div class="palette-foot dim small">
          <span class="kbd">↑↓</span> move <span class="kbd">↵</span> do it <span class="kbd">{commandKeys('↵')}</span> more
        </div>
      </div>
    </div>
  );
}
