// What the Today screen works out from the shell's data. Pure.
import { countText, namesAndMore, sizeText, timeOf } from '../../lib/format';
import { keyProjects, VISIBILITY_UNKNOWN, visibilityUnknown } from '../../shell/leaks';
import type { RoomId } from '../../shell/rooms';
import type { Disk, LeakReport, Memory } from '../../lib/types';
import { MACHINE } from '../../lib/platform';

export const SCAN_AGAIN_AFTER_MS = 21_600_000; // 6 hours

export function percentFull(disk: Disk | null): number | null {
  if (!disk || !(disk.total > 0)) return null;
  return Math.round(((disk.total - disk.free) / disk.total) * 100);
}

export interface DiskBar {
  total: number;
  used: number;
  rest: number; // everything else
  canGo: number;
  free: number;
}

// The three slices across the disk: a stale report can claim more than is used,
// so no slice is ever negative.
export function diskBar(disk: Disk, canGo: number): DiskBar {
  const used = Math.max(0, disk.total - disk.free);
  const rest = Math.max(0, used - canGo);
  const go = Math.min(canGo, used);
  return { total: disk.total, used, rest, canGo: go, free: Math.max(0, disk.total - rest - go) };
}

export function scanIsOld(scannedAt: string, now: number, scanning: boolean): boolean {
  const at = timeOf(scannedAt);
  return !scanning && at !== null && now - at > SCAN_AGAIN_AFTER_MS;
}

export type Tone = 'rose' | 'butter';

// Where a need's button leads: a room, or the Projects screen on the risk filter.
export type NeedTarget = { room: RoomId } | { risk: true };

export interface Need {
  id: 'public-keys' | 'keys' | 'at-risk' | 'memory' | 'leftovers';
  tone: Tone;
  icon: string;
  title: string;
  detail: string;
  action: string;
  target: NeedTarget;
}

export interface NeedFacts {
  leaks: LeakReport | null;
  atRisk: number;
  memory: Memory | null;
  leftovers: number;
}

export function needsOf(f: NeedFacts): Need[] {
  const withKeys = keyProjects(f.leaks);
  const publicOnes = withKeys.filter((p) => p.public === true);
  const needs: Need[] = [];
  if (publicOnes.length > 0) {
    const names = namesAndMore(publicOnes.map((p) => p.name), 2);
    needs.push({
      id: 'public-keys',
      tone: 'rose',
      icon: 'key',
      title: `Keys anyone can read: ${names}`,
      detail: 'Public on GitHub. Change them now: bots scan public repos within minutes.',
      action: 'Fix',
      target: { room: 'keys' },
    });
  }
  if (withKeys.length > publicOnes.length) {
    const count =
      publicOnes.length > 0
        ? countText(withKeys.length - publicOnes.length, 'more project')
        : countText(withKeys.length, 'project');
    needs.push({
      id: 'keys',
      tone: 'butter',
      icon: 'key',
      title: `${count} with keys in git history`,
      detail: withKeys.some(visibilityUnknown)
        ? VISIBILITY_UNKNOWN
        : 'Not public, but worth changing before you ever share the repo.',
      action: 'See',
      target: { room: 'keys' },
    });
  }
  if (f.atRisk > 0) {
    needs.push({
      id: 'at-risk',
      tone: 'rose',
      icon: 'alert',
      title: `${countText(f.atRisk, 'project')} only on this ${MACHINE}`,
      detail: 'Never pushed anywhere. If this disk dies, the code is gone.',
      action: 'Back up',
      target: { risk: true },
    });
  }
  if (f.memory && f.memory.level !== 'ok') {
    needs.push({
      id: 'memory',
      tone: 'butter',
      icon: 'speed',
      title: f.memory.level === 'short' ? `Your ${MACHINE} is short on memory` : 'Memory is getting tight',
      detail:
        f.memory.swap_used_bytes >= 1_000_000_000
          ? `${sizeText(f.memory.swap_used_bytes)} moved to disk, which slows every app.`
          : `${f.memory.free_percent}% free.`,
      action: 'See why',
      target: { room: 'speed' },
    });
  }
  if (f.leftovers > 0) {
    needs.push({
      id: 'leftovers',
      tone: 'butter',
      icon: 'running',
      title: `${countText(f.leftovers, 'leftover')} still running`,
      detail: 'Dev servers and AI helpers nobody uses any more.',
      action: 'Stop…',
      target: { room: 'speed' },
    });
  }
  return needs;
}

// The review teaser's line of names: the first three, then how many more.
export function queueNames(names: readonly string[]): string {
  return `${namesAndMore(names, 3)}. Finish, snooze or clean up, one at a time.`;
}
