// The Speed screen's texts: the header, the plan to give memory back, the memory bar,
// background work and the running list's rows.
import { countText, sizeText } from '../../lib/format';
import type { ProcessGroup, Tint } from '../../lib/selectors';
import type { Memory, Process, SpeedView } from '../../lib/types';
import { MACHINE, WORDS } from '../../lib/platform';

export function speedHeading(memory: Memory): string {
  if (memory.level === 'short') return `Your ${MACHINE} is short on memory.`;
  if (memory.level === 'tight') return 'Memory is getting tight.';
  return `Your ${MACHINE} has memory to spare.`;
}

export type PlanAction = 'unload' | 'stop' | 'docker';

export interface PlanItem {
  key: string;
  action: PlanAction;
  title: string;
  detail: string;
  bytes: number;
  button: string;
  tint: Tint;
  model?: string;
}

export function planItems(v: SpeedView): PlanItem[] {
  const items: PlanItem[] = v.ollama.map((m) => ({
    key: `model:${m.name}`,
    action: 'unload',
    title: `Unload ${m.name}`,
    detail: 'An Ollama model sitting in memory. It stays downloaded and loads again when something uses it.',
    bytes: m.bytes,
    button: 'Unload…',
    tint: 'mint',
    model: m.name,
  }));
  if (v.leftovers > 0) {
    items.push({
      key: 'leftovers',
      action: 'stop',
      title: `Stop ${countText(v.leftovers, 'leftover')}`,
      detail: 'Dev servers and AI helpers nobody uses any more. You see each one before it stops.',
      bytes: v.leftover_bytes,
      button: 'Stop…',
      tint: 'butter',
    });
  }
  if (v.docker?.running) {
    items.push({
      key: 'docker',
      action: 'docker',
      title: 'Give Docker less memory',
      detail: `It may take up to ${sizeText(v.docker.limit_bytes)}; most projects run fine with 4 GB. Docker → Settings → Resources → Memory. Or quit Docker when you're not using it.`,
      bytes: v.docker.vm_bytes,
      button: 'Open Docker',
      tint: 'sky',
    });
  }
  return items.sort((a, b) => b.bytes - a.bytes);
}

export const giveBack = (items: readonly PlanItem[]) => items.filter((i) => i.action !== 'docker').reduce((a, i) => a + i.bytes, 0);

// The paragraph under the heading: [before the bold size, the size or null, after it].
export function giveBackLine(v: SpeedView, items: readonly PlanItem[]): [string, string | null, string] {
  const bytes = giveBack(items);
  const swap = v.memory.swap_used_bytes >= 1e9 ? ` ${sizeText(v.memory.swap_used_bytes)} has spilled onto the disk, which is what makes switching apps slow.` : '';
  if (bytes >= 200_000_000) return ['About ', sizeText(bytes), ` can be given back without closing your apps.${swap}`];
  return [`Nothing big to give back right now.${swap}`, null, ''];
}

export interface BarPart {
  kind: 'app' | 'rest' | 'free';
  grow: number;
  tip: string;
  label: string | null;
}

export function memoryBar(v: SpeedView): { parts: BarPart[]; used: number; total: number; label: string } {
  const total = v.memory.total_bytes;
  const used = Math.max(0, Math.round(total * (1 - v.memory.free_percent / 100)));
  const apps = v.apps.slice(0, 6);
  const parts: BarPart[] = apps.map((a) => ({
    kind: 'app',
    grow: a.bytes,
    tip: `${a.name}: ${sizeText(a.bytes)}`,
    label: total > 0 && a.bytes / total > 0.09 ? a.name : null,
  }));
  const rest = used - apps.reduce((s, a) => s + a.bytes, 0);
  if (rest > 0) parts.push({ kind: 'rest', grow: rest, tip: `Everything else: ${sizeText(rest)}`, label: null });
  parts.push({ kind: 'free', grow: Math.max(0, total - used), tip: `Free: ${sizeText(Math.max(0, total - used))}`, label: v.memory.free_percent >= 12 ? 'free' : null });
  return { parts, used, total, label: `Memory: ${sizeText(used)} of ${sizeText(total)} in use` };
}

export const swapNote = (v: SpeedView) => (v.memory.swap_used_bytes >= 1e9 ? `+ ${sizeText(v.memory.swap_used_bytes)} on disk` : null);

export const NO_ITEMS_TEXT =
  "No idle models, no leftovers, Docker isn't running. To free more, close apps you're not using: the bar above shows which hold the most.";
export const STOPPED_ALREADY = "They've stopped already. Nothing left to stop.";

// ---- Background work ----

export function timeMachineRow(v: SpeedView): { title: string; text: string } {
  if (v.tm_folders > 0) {
    return {
      title: `Time Machine backs up ${sizeText(v.tm_bytes)} it doesn't need`,
      text: `${countText(v.tm_folders, 'folder')} like node_modules and build caches. They come back with one install. Your code is still backed up.`,
    };
  }
  return { title: 'Time Machine skips your rebuildable folders', text: "node_modules and build caches aren't backed up. Your code still is." };
}

export const spotlightTitle = (v: SpeedView) => (v.spotlight_busy ? 'Spotlight is indexing right now' : 'Spotlight indexes your projects too');
export const SPOTLIGHT_TEXT =
  "Every file in node_modules gets indexed. Add your projects folder to Spotlight's Search privacy list; apps and documents still show up.";

// ---- Everything running ----

// The chip after the running list's head: a click copies the port, which its words say.
export const portChip = (port: number): string => `Copy free port ${port}`;
export const PORT_CHIP_TITLE = 'Copy the first free port from 3000';

export function runningSummary(list: readonly Process[] | null): string {
  if (!list) return 'Everything running …';
  return `Everything running: ${countText(list.length, 'thing')}, ${sizeText(list.reduce((a, p) => a + p.rss_bytes, 0))}`;
}

// The list's own head says only what the summary above it doesn't: that nothing runs.
export function runningHead(list: readonly Process[]): string | null {
  return list.length === 0 ? 'Nothing running' : null;
}

export function sessionsLine(group: ProcessGroup): string | null {
  const perApp = new Map<string, Set<number>>();
  for (const p of group.processes) {
    if (p.started_by === undefined || p.session === undefined) continue;
    const set = perApp.get(p.started_by) ?? new Set<number>();
    set.add(p.session);
    perApp.set(p.started_by, set);
  }
  if (perApp.size === 0) return null;
  const parts = [...perApp].map(([app, s]) => `${s.size} ${app} ${s.size === 1 ? 'session' : 'sessions'}`);
  return `From ${parts.join(' and ')}. Stopped for you only once that app is closed.`;
}

export type TagTone = 'butter' | 'rose' | 'sky' | 'mint' | null;

export interface Tag {
  tag: string;
  tone: TagTone;
  why: string;
  stoppable: boolean;
}

const STOPPABLE_KINDS = new Set(['dev_server', 'mcp_server', 'headless_browser']);
export const canStopKind = (p: Process) => STOPPABLE_KINDS.has(p.kind);

const capitalised = (s: string) => `${s.charAt(0).toUpperCase()}${s.slice(1)}`;

export function processTag(p: Process, olderCopy: boolean): Tag {
  if (olderCopy) {
    return { tag: 'older copy', tone: 'butter', why: 'The same project and command run more than once. The newest copy stays; this older one can go.', stoppable: true };
  }
  if (p.zombie) return { tag: 'leftover', tone: 'rose', why: p.reason ? `${capitalised(p.reason)}.` : 'Nothing uses it any more.', stoppable: true };
  if (p.kind === 'model_server' || p.kind === 'docker') {
    return { tag: 'service', tone: null, why: 'A service you run on purpose. DustPail never stops it.', stoppable: false };
  }
  if (p.reason?.startsWith('started from a terminal')) {
    return { tag: 'terminal closed', tone: 'butter', why: 'Its terminal was closed but it kept running. Stop it if you\'re done with it.', stoppable: true };
  }
  if (p.reason?.startsWith('runs on its own')) {
    return { tag: 'on its own', tone: 'sky', why: `Started in the background (${WORDS.background_starters}). It may be on purpose.`, stoppable: false };
  }
  const why = p.started_by
    ? `${p.started_by} is still open and owns it, so DustPail leaves it alone unless you stop it.`
    : 'The app that started it is still open.';
  return { tag: 'in use', tone: 'mint', why, stoppable: false };
}

export function portText(p: Process): string {
  if (p.ports.length === 0) return '–';
  return p.ports.length > 1 ? `:${p.ports[0]} +${p.ports.length - 1}` : `:${p.ports[0]}`;
}

export function processTitle(p: Process): [string, string | null] {
  const main = p.project_name ?? p.label ?? p.name;
  return [main, p.project_name ? ` · ${p.label ?? p.name}` : null];
}
