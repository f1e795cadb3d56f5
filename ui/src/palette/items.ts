// The palette's items: what it finds for a query, how each scores, and the shown list
// (groups in order, each sorted by score and cut to its cap). Pure: the component
// hands in the data and the actions.
import { countText, shortAge, sizeText, triggerText } from '../lib/format';
import { cleaningPlans, firstFreePort, rebuildableBytes } from '../lib/selectors';
import type { Process, ScanReport } from '../lib/types';
import { WORDS, commandKeys } from '../lib/platform';

export const GROUPS = ['Ports', 'Actions', 'Projects', 'In your code', 'Snippets', 'Go to'] as const;
export type Group = (typeof GROUPS)[number];
export type Tint = 'rose' | 'mint' | 'lavender' | 'sky' | 'butter';

export interface Item {
  id: string;
  group: Group;
  icon: string;
  tint: Tint;
  title: string;
  subtitle?: string;
  hint?: string;
  run?: () => void;
  alt?: () => void;
  score: number;
}

export interface Snippet {
  trigger: string;
  text: string;
  uses?: number;
}

export interface CodeHit {
  project: string;
  project_path: string;
  file: string;
  line: number;
  text: string;
}

export type EditorKey = 'cursor' | 'vscode' | 'terminal';
export const EDITOR_NAMES: Record<EditorKey, string> = { cursor: 'Cursor', vscode: 'VS Code', terminal: 'Terminal' };

export const GO_TO: ReadonlyArray<{ room: string; title: string }> = [
  { room: 'today', title: 'Today' },
  { room: 'review', title: 'Weekly review' },
  { room: 'projects', title: 'Projects' },
  { room: 'space', title: 'Space: caches, worktrees and sleeping projects' },
  { room: 'speed', title: "Speed: memory and what's running" },
  { room: 'keys', title: 'Safety: leaked keys and Leak guard' },
  { room: 'agents', title: "AI agents' setup: MCP servers and their data" },
  { room: 'aiweek', title: 'AI week' },
  { room: 'snippets', title: 'Snippets' },
  { room: 'history', title: 'History: every clean, and undo' },
  { room: 'settings', title: 'Settings' },
];

// 4 equal, 3 starts with, 2 contains, 0 none; every item scores 1 for an empty query.
export function matchScore(query: string, fields: ReadonlyArray<string | null | undefined>): number {
  const q = query.trim().toLowerCase();
  if (!q) return 1;
  let best = 0;
  for (const f of fields) {
    if (!f) continue;
    const v = f.toLowerCase();
    best = Math.max(best, v === q ? 4 : v.startsWith(q) ? 3 : v.includes(q) ? 2 : 0);
  }
  return best;
}

// The port of a port query (two to five digits, maybe after ":"), else null.
export function portQuery(query: string): number | null {
  const m = /^:?(\d{2,5})$/.exec(query.trim().toLowerCase());
  return m ? Number(m[1]) : null;
}

// Whether the query is sent to the code search.
export function searchesCode(query: string, hasReport: boolean): boolean {
  const q = query.trim();
  return hasReport && q.length >= 3 && portQuery(q) === null;
}

export interface Actions {
  openPort(port: number): void;
  goTo(room: string): void;
  pickProject(id: string): void;
  openProject(path: string): void;
  openCode(hit: CodeHit): void;
  copySnippet(s: Snippet): void;
  startScan(): void;
  stopLeftovers(): void;
  openPlan(plan: string): void;
  share(): void;
  newSnippet(): void;
}

export interface Input {
  query: string;
  report: ScanReport | null;
  processes: readonly Process[];
  snippets: readonly Snippet[];
  prefix: string;
  scanning: boolean;
  kept: readonly string[]; // the folders no clean touches
  leftovers: readonly number[];
  code: { query: string; hits: readonly CodeHit[] } | null;
  editor: EditorKey;
  now: number;
}

const STATE_WORD: Record<string, string> = { dormant: 'sleeping', alive: 'active', dead: 'dead' };
const STATE_BONUS: Record<string, number> = { alive: 0.3, dormant: 0.2, dead: 0 };

export function buildItems(input: Input, act: Actions): Item[] {
  const { query, report, processes } = input;
  const items: Item[] = [];
  const editor = EDITOR_NAMES[input.editor];
  const port = portQuery(query);

  if (port !== null) {
    const user = processes.find((p) => p.ports.includes(port));
    if (user) {
      items.push({
        id: `port-${port}`,
        group: 'Ports',
        icon: 'running',
        tint: 'rose',
        title: `:${port} is used by ${user.project_name ?? user.name}`,
        subtitle: `${user.name} · running ${shortAge(input.now - user.uptime_secs * 1000, input.now)}`,
        hint: `↵ open · ${commandKeys('↵')} show in Running`,
        run: () => act.openPort(port),
        alt: () => act.goTo('running'),
        score: 9,
      });
    } else {
      items.push({
        id: `port-${port}`,
        group: 'Ports',
        icon: 'running',
        tint: 'mint',
        title: `:${port} is free`,
        subtitle: `Nothing is listening on it. The first free port from 3000 is :${firstFreePort([...processes])}.`,
        score: 9,
      });
    }
  } else {
    for (const p of processes) {
      if (p.ports.length === 0) continue;
      const m = matchScore(query, [...p.ports.map(String), p.project_name, p.name]);
      if (m === 0) continue;
      items.push({
        id: `proc-${p.pid}`,
        group: 'Ports',
        icon: 'running',
        tint: 'rose',
        title: `:${p.ports[0]} ${p.project_name ?? p.name}`,
        subtitle: p.name,
        hint: `↵ open · ${commandKeys('↵')} Running`,
        run: () => act.openPort(p.ports[0]),
        alt: () => act.goTo('running'),
        score: m + 0.5,
      });
    }
  }

  for (const p of report?.projects ?? []) {
    const m = matchScore(query, [p.name, p.last_subject]);
    if (m === 0) continue;
    const can = rebuildableBytes(p);
    items.push({
      id: `proj-${p.id}`,
      group: 'Projects',
      icon: 'projects',
      tint: 'lavender',
      title: p.name,
      subtitle: `${STATE_WORD[p.state] ?? p.state} · ${shortAge(p.last_activity_at, input.now)}${can >= 1_000_000 ? ` · ${sizeText(can)} can go` : ''}`,
      hint: `↵ details · ${commandKeys('↵')} open in ${editor}`,
      run: () => act.pickProject(p.id),
      alt: () => act.openProject(p.path),
      score: m + (STATE_BONUS[p.state] ?? 0),
    });
  }

  if (input.code && input.code.query === query.trim() && query.trim()) {
    input.code.hits.forEach((h, n) => {
      items.push({
        id: `code-${n}`,
        group: 'In your code',
        icon: 'search',
        tint: 'sky',
        title: `${h.project} · ${h.file}:${h.line}`,
        subtitle: h.text,
        hint: input.editor === 'terminal' ? `↵ show in ${WORDS.file_manager}` : `↵ open in ${editor}`,
        run: () => act.openCode(h),
        score: 2 - 0.01 * n,
      });
    });
  }

  for (const s of input.snippets) {
    const shown = triggerText(s.trigger, input.prefix);
    const m = matchScore(query, [shown, shown.slice(1), s.text]);
    if (m === 0) continue;
    items.push({
      id: `snip-${s.trigger}`,
      group: 'Snippets',
      icon: 'snippets',
      tint: 'mint',
      title: shown,
      subtitle: s.text,
      hint: '↵ copy',
      run: () => act.copySnippet(s),
      score: m + Math.min(0.4, (s.uses ?? 0) / 500),
    });
  }

  const actions: Omit<Item, 'score' | 'group' | 'hint'>[] = [];
  if (!input.scanning) {
    actions.push({ id: 'act-scan', icon: 'refresh', tint: 'mint', title: 'Scan again', subtitle: 'Look through your projects for what changed', run: act.startScan });
  }
  if (input.leftovers.length > 0) {
    actions.push({ id: 'act-stop', icon: 'running', tint: 'rose', title: `Stop ${countText(input.leftovers.length, 'leftover')}…`, subtitle: 'Preview first', run: act.stopLeftovers });
  }
  if (report) {
    for (const plan of cleaningPlans(report, input.kept)) {
      actions.push({
        id: `act-plan-${plan.id}`,
        icon: plan.icon,
        tint: plan.tint,
        title: `Free ${plan.id === 'worktrees' ? 'up to ' : ''}${sizeText(plan.bytes)}…`,
        subtitle: plan.title,
        run: () => act.openPlan(plan.id),
      });
    }
    actions.push({ id: 'act-share', icon: 'graveyard', tint: 'lavender', title: 'Share my graveyard', subtitle: `A card for ${WORDS.posting_service}, made on this ${WORDS.machine}`, run: act.share });
  }
  actions.push({ id: 'act-snippet', icon: 'snippets', tint: 'mint', title: 'New snippet', subtitle: 'A prompt you keep retyping', run: act.newSnippet });
  actions.forEach((a, i) => {
    const m = matchScore(query, [a.title, a.subtitle]);
    if (m > 0) items.push({ ...a, group: 'Actions', hint: '↵', score: m - 0.01 * i });
  });

  for (const g of GO_TO) {
    const m = matchScore(query, [g.title]);
    if (m === 0) continue;
    items.push({ id: `go-${g.room}`, group: 'Go to', icon: g.room === 'keys' ? 'shield' : g.room === 'aiweek' ? 'sparkle' : iconOf(g.room), tint: 'butter', title: g.title, hint: '↵', run: () => act.goTo(g.room), score: m - 0.5 });
  }
  return items;
}

function iconOf(room: string): string {
  return room === 'review' ? 'review' : room === 'snippets' ? 'snippets' : room;
}

// Each group in display order, sorted by score (ties keep their order), then capped.
export function shownList(items: readonly Item[], query: string): Item[] {
  const empty = query.trim() === '';
  const out: Item[] = [];
  for (const g of GROUPS) {
    const cap = empty ? (g === 'Projects' ? 4 : 3) : g === 'In your code' ? 8 : 6;
    const group = items
      .map((item, i) => ({ item, i }))
      .filter((x) => x.item.group === g)
      .sort((a, b) => b.item.score - a.item.score || a.i - b.i)
      .slice(0, cap)
      .map((x) => x.item);
    out.push(...group);
  }
  return out;
}

// The selection after a key: down stops at the last, up at the first.
export function moveSelection(selected: number, key: 'ArrowDown' | 'ArrowUp', count: number): number {
  if (count === 0) return 0;
  return key === 'ArrowDown' ? Math.min(count - 1, selected + 1) : Math.max(0, selected - 1);
}
