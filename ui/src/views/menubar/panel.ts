// What the menu-bar panel shows, worked out from the report, the disk, the processes, the
// settings and the snippets. Pure, so the unit tables read what the panel draws.
import { countText, sizeText, timeAgo, triggerText } from '../../lib/format';
import { canGoHeadline, cleaningPlans, leftoverPids, onlyOnThisMac, processGroups } from '../../lib/selectors';
import type { Disk, Process, ScanReport, Settings, Snippet } from '../../lib/types';
import { MACHINE } from '../../lib/platform';

export const COPIED_MS = 1400;
export const DEFAULT_ALERT = 85;
export const NOTHING_BIG = 'Nothing big to clean. Plenty of room. For now.';
export const SCAN_FIRST = 'Open DustPail to scan';
export const FOOT = 'Every fix opens a preview first.';

export function scannedText(report: ScanReport | null, now: number = Date.now()): string {
  return report ? `scanned ${timeAgo(report.scanned_at, now)}` : 'not scanned yet';
}

export interface DiskView {
  percent: number; // rounded
  free: string;
  fill: number; // 0 to 100
  alert: number;
  full: boolean;
}

export function diskView(disk: Disk, settings: Settings | null): DiskView {
  const used = disk.total - disk.free;
  const exact = disk.total > 0 ? (used / disk.total) * 100 : 0;
  const fill = Math.min(Math.max(exact, 0), 100);
  const alert = typeof settings?.disk_alert_percent === 'number' ? settings.disk_alert_percent : DEFAULT_ALERT;
  return { percent: Math.round(exact), free: `${sizeText(disk.free)} free`, fill, alert, full: fill >= alert };
}

// The panel offers a clean from a gigabyte on; below that it says nothing big can go.
export const BUTTON_FLOOR = 1_000_000_000;

// The clean button's words, or nothing below the panel's floor: the amount is Today's headline,
// read by the same selector. Kept folders count for nothing, as in the cleans themselves.
export function freeButton(report: ScanReport, kept: readonly string[] = []): string | null {
  const head = canGoHeadline(cleaningPlans(report, kept));
  return head && head.bytes >= BUTTON_FLOOR ? `Free ${head.upTo ? 'up to ' : ''}${sizeText(head.bytes)} safely` : null;
}

// The report as saved, before the caches' tools were asked: every cache a tool clears counts as
// one that can't be cleared yet, so the button never offers what a clean might not free.
export function uncheckedCaches(report: ScanReport): ScanReport {
  return {
    ...report,
    global_findings: report.global_findings.map((f) => (f.cleaner && !f.cannot_clear ? { ...f, cannot_clear: NOT_CHECKED } : f)),
  };
}
const NOT_CHECKED = 'not checked yet';

// The servers worth a click: the copies the duplicates group keeps, then the first three dev
// servers; only those listening on a port; three at most.
export function portRows(processes: readonly Process[]): Process[] {
  const groups = processGroups(processes);
  const dup = groups.find((g) => g.id === 'duplicates');
  const dev = groups.find((g) => g.id === 'dev');
  const kept = dup ? dup.processes.filter((p) => !dup.fix.includes(p)) : [];
  return [...kept, ...(dev ? dev.processes.slice(0, 3) : [])].filter((p) => p.ports.length > 0).slice(0, 3);
}

export function leftovers(processes: readonly Process[]): number[] {
  return leftoverPids(processGroups(processes));
}

export function leftoverText(count: number): string {
  return `${countText(count, 'leftover')} you could stop`;
}

export function onlyHereCount(report: ScanReport | null): number {
  return report ? onlyOnThisMac(report).length : 0;
}

export function onlyHereText(count: number): string {
  return `${countText(count, 'project')} only on this ${MACHINE}.`;
}

export function topSnippets(snippets: readonly Snippet[]): Snippet[] {
  return [...snippets].sort((a, b) => b.uses - a.uses || a.trigger.localeCompare(b.trigger)).slice(0, 6);
}

export function chipText(s: Snippet, prefix: string, copied: string | null): string {
  if (copied === s.trigger) return 'Copied';
  const typed = triggerText(s.trigger, prefix);
  return s.kind === 'emoji' ? `${s.text} ${typed}` : typed;
}
