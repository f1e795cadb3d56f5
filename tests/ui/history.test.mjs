// The History screen's texts: its rows, its heading and the undo sheet by phase.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';

const h = await load(`export * from './rooms/history/rows'; export * from './sheets/undo/texts';`);

const NOW = Date.parse('2025-06-15T12:00:00Z');
const entry = (fields = {}) => ({
  kind: 'clean',
  run: 'r1',
  names: ['shop'],
  more: 0,
  when: new Date(NOW - 3 * 3600_000).toISOString(),
  folders: 1,
  worktrees: 0,
  bytes: 5_000_000,
  undone: false,
  ...fields,
});

test('history rows: kind label, names, the line under them and the right-hand state', () => {
  const cases = [
    // entry → [kind label, names, meta, right side]
    [entry(), ['Projects', 'shop', '3 h ago · 1 folder', 'undo']],
    [entry({ folders: 2, worktrees: 1, names: ['a', 'b', 'c'], more: 2 }), ['Projects', 'a, b, c and 2 more', '3 h ago · 2 folders and 1 worktree', 'undo']],
    [entry({ folders: 0, worktrees: 3 }), ['Worktrees', 'shop', '3 h ago · 3 worktrees', 'undo']],
    [entry({ undone: true }), ['Projects', 'shop', '3 h ago · 1 folder', 'undone']],
    [entry({ kind: 'caches', names: ['npm', 'pip'], folders: 0 }), ['Caches', 'npm, pip', '3 h ago · downloads again when needed', 'no undo']],
    // a caches entry never offers undo, even if marked undone
    [entry({ kind: 'caches', undone: true }), ['Caches', 'shop', '3 h ago · downloads again when needed', 'no undo']],
  ];
  for (const [e, want] of cases) {
    assert.deepEqual([h.kindLabel(e), h.namesText(e), h.metaText(e, NOW), h.rightSide(e)], want, JSON.stringify(e));
  }
});

test('the heading counts what is back, undone cleans aside', () => {
  assert.equal(h.heading(null), 'Every clean, and how to take it back.');
  assert.equal(h.heading([]), 'Every clean, and how to take it back.');
  assert.equal(h.heading([entry({ undone: true })]), 'Every clean, and how to take it back.');
  assert.equal(
    h.heading([entry({ bytes: 2_000_000_000 }), entry({ bytes: 500_000_000, undone: true }), entry({ kind: 'caches', bytes: 300_000_000 })]),
    '2.3 GB back so far.',
  );
});

test('the undo sheet by phase', () => {
  const steps = [
    { project: 'shop', command: 'npm install', dir: '/home/ada/code/shop' },
    { project: 'blog', command: 'pnpm install', dir: '/home/ada/code/blog' },
  ];
  const withSteps = { token: 't', steps, rebuild_on_their_own: 1 };
  const none = { token: null, steps: [], rebuild_on_their_own: 3 };
  assert.equal(h.undoTitle('preview', withSteps), 'Run 2 commands to bring things back?');
  assert.equal(h.undoTitle('preview', { ...withSteps, steps: steps.slice(1) }), 'Run 1 command to bring things back?');
  assert.equal(h.undoTitle('preview', none), 'Nothing to reinstall');
  assert.equal(h.undoTitle('running', withSteps), 'Run 2 commands to bring things back?');
  assert.equal(h.undoTitle('done', withSteps), 'Undo finished');
  assert.equal(h.undoSub('preview', withSteps, []), "Installs download packages and run the project's own install scripts. Only undo projects you trust.");
  assert.equal(h.undoSub('preview', none, []), 'Those folders are already back, or rebuild on their own.');
  const outcomes = [
    { project: 'shop', command: 'npm install', ok: true, detail: null },
    { project: 'blog', command: 'pnpm install', ok: false, detail: 'exit 1' },
  ];
  assert.equal(h.undoSub('done', withSteps, outcomes), '1 of 2 worked.');
  assert.equal(h.undoSub('done', withSteps, outcomes.slice(1)), '0 of 1 worked.');
  assert.equal(h.runLabel(withSteps), 'Run 2 commands');
  assert.equal(h.rebuildLine(none), '3 build folders come back the next time you build or run.');
  assert.equal(h.rebuildLine({ ...none, rebuild_on_their_own: 1 }), '1 build folder comes back the next time you build or run.');
  assert.equal(h.rebuildLine(withSteps.rebuild_on_their_own ? { ...withSteps, rebuild_on_their_own: 0 } : withSteps), null);
});

test("the undo sheet says which commands can't run, and offers to run only the others", () => {
  const why = "pnpm isn't installed where DustPail can find it. Run `pnpm install` yourself in ~/code/blog.";
  const steps = [
    { project: 'shop', command: 'npm install', dir: '/home/ada/code/shop', blocked: null },
    { project: 'blog', command: 'pnpm install', dir: '/home/ada/code/blog', blocked: why },
  ];
  const some = { token: 't', steps, rebuild_on_their_own: 0 };
  assert.equal(h.undoTitle('preview', some), 'Run 2 commands to bring things back?');
  assert.equal(
    h.undoSub('preview', some, []),
    "1 of them can't run and will fail; each says why. Installs download packages and run the project's own install scripts. Only undo projects you trust.",
  );
  assert.equal(h.runLabel(some), 'Run 1 command');
  const all = { token: null, steps: steps.slice(1), rebuild_on_their_own: 0 };
  assert.equal(h.undoTitle('preview', all), "Undo can't run this command");
  assert.equal(h.undoTitle('preview', { ...all, steps: [steps[1], steps[1]] }), "Undo can't run these commands");
  assert.equal(h.undoSub('preview', all, []), 'Nothing will be run. Each one says why.');
});

test('while the undo runs: waiting for the answer, then each command as it goes', () => {
  const steps = [
    { project: 'shop', command: 'npm install', dir: '/home/ada/code/shop' },
    { project: 'blog', command: 'pnpm install', dir: '/home/ada/code/blog' },
    { project: 'api', command: 'uv sync', dir: '/home/ada/code/api' },
  ];
  const preview = { token: 't', steps, rebuild_on_their_own: 0 };
  assert.equal(h.undoTitle('asking', preview), 'Waiting for your answer…');
  assert.equal(h.undoSub('asking', preview, []), "Answer DustPail's question to go ahead. Nothing has run yet.");
  const row = (r) => [r.project, r.state, r.detail];
  const cases = [
    // [outcomes so far, answered] → rows
    [[], false, [['shop', 'waiting', null], ['blog', 'waiting', null], ['api', 'waiting', null]]],
    [[], true, [['shop', 'running', null], ['blog', 'waiting', null], ['api', 'waiting', null]]],
    [[{ project: 'shop', command: 'npm install', ok: true, detail: null }], true, [['shop', 'done', null], ['blog', 'running', null], ['api', 'waiting', null]]],
    [
      [
        { project: 'shop', command: 'npm install', ok: true, detail: null },
        { project: 'blog', command: 'pnpm install', ok: false, detail: 'pnpm failed (exit 1).' },
      ],
      true,
      [['shop', 'done', null], ['blog', 'failed', 'pnpm failed (exit 1).'], ['api', 'running', null]],
    ],
  ];
  for (const [outcomes, answered, want] of cases) {
    assert.deepEqual(h.stepStatuses(preview, outcomes, answered).map(row), want, `${outcomes.length} ${answered}`);
  }
  assert.deepEqual(Object.values(h.STATE_WORD), ['done', 'failed', 'running…', '']);
});
