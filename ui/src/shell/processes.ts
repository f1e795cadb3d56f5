// The process list is polled while the window is visible; a new answer replaces the
// shown list only when it differs in a way a screen would show. Memory counts in
// steps of 20 MB, so a process that breathes doesn't redraw the rooms.
import type { Process } from '../lib/types';

export const PROCESS_POLL_MS = 30_000;

const MEMORY_STEP = 20_000_000;

export function processSignature(list: readonly Process[]): string {
  return list
    .map((p) => [p.pid, p.ports.join(','), p.zombie, Math.round(p.rss_bytes / MEMORY_STEP)].join(':'))
    .join('|');
}
