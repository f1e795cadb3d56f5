// The preview/run sheet machine every sheet uses: one table of steps from each phase,
// under both failure policies. A sheet built on `useRunSheet` needs no test of its own
// for these rules, only for its texts and its flow in the browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';

const { runStep, busyPhase } = await load(`export { runStep, busyPhase } from './kit/runPhase';`);

const P = { token: 't1' };
const EMPTY = { token: null };
const FRESH = { token: 't2' };
const O = { freed: 5 };

const loading = { name: 'loading' };
const preview = { name: 'preview', preview: P };
const running = { name: 'running', preview: P, answered: false };
const underWay = { name: 'running', preview: P, answered: true };
const again = { name: 'again', preview: P };
const done = { name: 'done', preview: P, outcome: O };
const error = { name: 'error', message: 'x', kind: null, after: 'run' };

const previewed = (preview) => ({ type: 'previewed', preview });
const previewFailed = { type: 'previewFailed', message: 'No home folder.' };
const start = { type: 'start' };
const finished = { type: 'done', outcome: O };
const failed = { type: 'failed', message: 'Cancelled. Nothing was run.', kind: 'cancelled' };
const fault = { type: 'failed', message: 'Something went wrong. Nothing more was changed.', kind: 'fault' };
const refused = { type: 'refused' };
const answered = { type: 'answered' };

// [from, step, after a failed run, want]; `null` wants the same phase back (the step
// does not apply there).
const CASES = [
  [loading, previewed(P), 'error', { name: 'preview', preview: P }],
  [loading, previewed(EMPTY), 'again', { name: 'preview', preview: EMPTY }],
  [loading, previewFailed, 'error', { name: 'error', message: 'No home folder.', kind: null, after: 'preview' }],
  [loading, start, 'error', null],
  [loading, finished, 'error', null],
  [loading, failed, 'again', null],
  [preview, start, 'error', { name: 'running', preview: P, answered: false }],
  [{ name: 'preview', preview: EMPTY }, start, 'error', null], // nothing to run
  [preview, previewed(FRESH), 'error', null],
  [preview, finished, 'again', null], // an event for a run this sheet didn't start
  [preview, failed, 'again', null],
  [running, finished, 'error', { name: 'done', preview: P, outcome: O }],
  // The app waits for the person's answer until it says they said yes.
  [running, answered, 'error', underWay],
  [underWay, answered, 'error', null],
  [underWay, finished, 'error', { name: 'done', preview: P, outcome: O }],
  [underWay, failed, 'again', { name: 'again', preview: P }],
  [preview, answered, 'error', null],
  [again, answered, 'again', null],
  [done, answered, 'error', null],
  [running, failed, 'error', { name: 'error', message: 'Cancelled. Nothing was run.', kind: 'cancelled', after: 'run' }],
  // The failure's kind stays with the sentence: the sheet words a job that stopped partway by it.
  [underWay, fault, 'error', { name: 'error', message: 'Something went wrong. Nothing more was changed.', kind: 'fault', after: 'run' }],
  [running, failed, 'again', { name: 'again', preview: P }],
  [running, start, 'error', null],
  [running, previewed(FRESH), 'again', null],
  [again, previewed(FRESH), 'again', { name: 'preview', preview: FRESH }],
  [again, previewFailed, 'again', { name: 'error', message: 'No home folder.', kind: null, after: 'again' }],
  [again, finished, 'again', null],
  [again, start, 'again', null],
  [done, finished, 'error', null],
  [done, failed, 'again', null],
  [error, previewed(FRESH), 'error', null],
  [error, start, 'error', null],
  // A run refused before its token was taken: the same preview, its token still good.
  [running, refused, 'again', { name: 'preview', preview: P }],
  [running, refused, 'error', { name: 'preview', preview: P }],
  [preview, refused, 'again', null],
  [again, refused, 'again', null],
  [done, refused, 'error', null],
];

test('each step from each phase, under both failure policies', () => {
  for (const [from, step, policy, want] of CASES) {
    const got = runStep(from, step, policy);
    const label = `${from.name} + ${step.type} (${policy})`;
    if (want === null) assert.equal(got, from, label);
    else assert.deepEqual(got, want, label);
  }
});

test('a sheet is busy while a run or its fresh preview is under way', () => {
  assert.deepEqual(
    [loading, preview, running, again, done, error].map(busyPhase),
    [false, false, true, true, false, false],
  );
});
