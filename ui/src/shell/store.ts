// The records the rooms share, each held once, as a signal. A view that reads `review.value`
// while it draws is drawn again when the record changes, and only that view: the shell hands
// no record down. A room that learns a newer record sets it (`review.value = answer`) and every
// view shows it. `data.ts` loads them when the main view starts and after every scan and clean;
// rooms never keep copies of their own.
import { computed, signal, type Signal } from '@preact/signals';
import { keptFolders } from '../lib/selectors';
import type { Disk, LeakReport, Process, ReviewView, ScanReport, Settings } from '../lib/types';

// The scan report: still loading, absent, or present.
export type ReportState = { status: 'loading' } | { status: 'none' } | { status: 'present'; report: ScanReport };

export const reportState = signal<ReportState>({ status: 'loading' });
export const settings = signal<Settings | null>(null);
export const protectedPaths = signal<string[]>([]);
export const disk = signal<Disk | null>(null);
export const processes = signal<Process[] | null>(null); // null until the first answer
export const review = signal<ReviewView | null>(null);
export const leaks = signal<LeakReport | null>(null);
// The home folder, which paths are shown from ("~/code/app"); null until the app says.
export const home = signal<string | null>(null);

// What the rooms read out of those.
// The report, or null while there is none (the rooms that need one aren't shown then).
export const report = computed<ScanReport | null>(() => {
  const state = reportState.value;
  return state.status === 'present' ? state.report : null;
});
// The folders no clean touches: the protected ones and the skipped ones.
export const kept = computed(() => keptFolders(protectedPaths.value, settings.value));
// The snippets' prefix setting, ";" when empty.
export const snippetPrefix = computed(() => (settings.value?.snippet_prefix as string | undefined) || ';');

const reads = new WeakMap<Signal<unknown>, number>();

// Reads `call`'s answer into `record`. The answer is dropped when a newer read of the record
// started, or when the record was set another way meanwhile (that value is the fresher one).
// A failed read leaves the record as it is and rejects with the failure.
export function readInto<T>(record: Signal<T>, call: () => Promise<T>): Promise<void> {
  const mine = (reads.get(record) ?? 0) + 1;
  reads.set(record, mine);
  const before = record.peek();
  return call().then((answer) => {
    if (reads.get(record) === mine && record.peek() === before) record.value = answer;
  });
}
