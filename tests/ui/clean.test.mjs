// The clean sheet's and the what-goes panel's pure logic: grouping by kind, effort,
// the bar, the texts of every phase, the running list and the done-phase lists.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';

const w = await load(`export * from './sheets/clean/groups'; export { kindOf } from './sheets/clean/kinds';`);
const s = await load(`export * from './sheets/clean/sheet';`);

const MB = 1_000_000;
const folder = (label, kind, bytes, restore = null) => ({ label, kind, bytes, restore });

test('folders are grouped by kind: sums, largest folders first, distinct commands in the order met', () => {
  const groups = w.groupFolders([
    folder('web/node_modules', 'dependencies', 10 * MB, 'npm install'),
    folder('dist', 'build output', 30 * MB),
    folder('node_modules', 'dependencies', 25 * MB, 'pnpm install'),
    folder('api/node_modules', 'dependencies', 5 * MB, 'npm install'),
    folder('.next', 'build cache', 1 * MB),
  ]);
  assert.deepEqual(
    groups.map((g) => [g.kind, g.bytes, g.folders.map((f) => f.label), g.commands]),
    [
      ['dependencies', 40 * MB, ['node_modules', 'web/node_modules', 'api/node_modules'], ['npm install', 'pnpm install']],
      ['build output', 30 * MB, ['dist'], []],
      ['build cache', 1 * MB, ['.next'], []],
    ],
  );
  assert.deepEqual(w.groupFolders([]), []);
});

test('effort: heavy only above 500,000,000 bytes of a heavy kind; light with commands; else none', () => {
  const cases = [
    // folders → [level, lead, line]
    [[folder('target', 'rust build', 500_000_000, 'cargo build')], ['light', 'Easy to get back.', 'Next time you open it: cargo build.']],
    [[folder('target', 'rust build', 500_000_001, 'cargo build')], ['heavy', 'Takes a while to get back.', 'Next time you open it: cargo build.']],
    // heavy-kind bytes spread over folders of one group count together
    [[folder('a/target', 'rust build', 300 * MB, 'cargo build'), folder('b/target', 'rust build', 300 * MB, 'cargo build')], ['heavy', 'Takes a while to get back.', 'Next time you open it: cargo build.']],
    // a light kind never makes it heavy
    [[folder('node_modules', 'dependencies', 9e9, 'npm install')], ['light', 'Easy to get back.', 'Next time you open it: npm install.']],
    [
      [folder('node_modules', 'dependencies', 9 * MB, 'npm install'), folder('Pods', 'cocoapods', 2 * MB, 'pod install'), folder('x/node_modules', 'dependencies', 1, 'npm install')],
      ['light', 'Easy to get back.', 'Next time you open it: npm install, then pod install.'],
    ],
    [[folder('dist', 'build output', 9 * MB)], ['none', 'Nothing to get back.', 'Nothing to do: everything rebuilds by itself next time you run it.']],
  ];
  for (const [folders, [level, lead, line]] of cases) {
    const e = w.effortOf(w.groupFolders(folders));
    assert.deepEqual([e.level, e.lead, e.line], [level, lead, line], JSON.stringify(folders));
  }
});

test('bar parts grow with their bytes, each at least 1.5 % of the total', () => {
  const groups = w.groupFolders([folder('a', 'dependencies', 990 * MB), folder('b', 'build cache', 10 * MB), folder('c', 'zig cache', 0)]);
  assert.deepEqual(
    w.barParts(groups).map((p) => [p.kind, p.weight, p.color]),
    [
      ['dependencies', 990 * MB, 'var(--lilac)'],
      ['build cache', 15 * MB, 'var(--mint)'],
      ['zig cache', 15 * MB, 'var(--line)'],
    ],
  );
  assert.equal(w.barLabel(groups), 'Downloaded packages 990 MB, Build cache 10 MB, Zig cache 0 KB');
});

test('kinds: the table, and any other kind', () => {
  const cases = [
    ['dependencies', 'Downloaded packages', 'light'],
    ['rust build', 'Rust build files', 'heavy'],
    ['build output', 'Build output', 'none'],
    ['dart tools', 'Dart tools', 'light'],
    ['zig cache', 'Zig cache', 'light'],
    ['', 'Rebuildable folders', 'light'],
    ['constructor', 'Constructor', 'light'],
  ];
  for (const [kind, title, effort] of cases) {
    const k = w.kindOf(kind);
    assert.deepEqual([k.title, k.effort], [title, effort], kind);
  }
  assert.match(w.kindOf('build output').what, /^dist, build, out: .*build command/);
  assert.equal(w.kindOf('zig cache').what, 'Files your tools made, not your code.');
  assert.equal(w.kindOf('zig cache').comesBack, 'Comes back with a build or install');
});

test('comes-back texts, open groups and "Never touched"', () => {
  const [deps, cache] = w.groupFolders([folder('n', 'dependencies', 2, 'npm install'), folder('m', 'dependencies', 1, 'yarn'), folder('.next', 'build cache', 1)]);
  assert.deepEqual(w.groupComesBack(deps), { text: 'npm install · yarn', mono: true });
  assert.deepEqual(w.groupComesBack(cache), { text: 'Rebuilt the next time you run dev or build', mono: false });
  assert.deepEqual(
    [w.startsOpen([deps], false), w.startsOpen([deps], true), w.startsOpen([deps, cache], false)],
    [true, false, false],
  );
  const cases = [
    [[], 0, ['Your code and every file you wrote', '.env files, keys and databases', 'Git history, branches and commits']],
    [['.env', 'db.sqlite'], 0, ['Your code and every file you wrote', '.env files, keys and databases: .env, db.sqlite', 'Git history, branches and commits']],
    [
      ['.env', 'a.key', 'b.db', 'c.pem'],
      1,
      ['Your code and every file you wrote', '.env files, keys and databases: .env, a.key, b.db…', 'Git history, branches and commits', 'Your 1 unsaved file, exactly as they are'],
    ],
  ];
  for (const [kept, unsaved, want] of cases) assert.deepEqual(w.neverTouched(kept, unsaved).map((i) => i.text), want);
  assert.equal(w.neverTouched([], 3)[3].warn, true);
});

const preview = (fields = {}) => ({
  token: 'tok',
  bytes: 42 * MB,
  folders: 2,
  worktrees: 0,
  projects: [],
  comes_back: [],
  skipped: [],
  held_worktrees: [],
  recent_worktrees: 0,
  ...fields,
});

test('phase texts: error, no token, preview, running and done', () => {
  // "Stopped partway" follows the failure's kind, never the sentence's words.
  const fault = 'Something went wrong. Nothing more was changed.';
  const cases = [
    [fault, 'fault', { title: 'Stopped partway', sub: `${fault} Anything already deleted is in History, where you can undo it.` }],
    [fault, null, { title: 'Nothing was deleted', sub: fault }],
    ['Cancelled. Nothing was deleted.', 'cancelled', { title: 'Nothing was deleted', sub: 'Cancelled. Nothing was deleted.' }],
    ['Half of it went.', 'fault', { title: 'Stopped partway', sub: 'Half of it went. Anything already deleted is in History, where you can undo it.' }],
  ];
  for (const [message, kind, want] of cases) assert.deepEqual(s.errorTexts(message, kind), want, `${message} (${kind})`);
  assert.equal(s.noTokenSub({ worktrees: true, sleeping: true }), 'No merged worktree can go right now. Ones with changes, .env files or recent use stay.');
  assert.equal(s.noTokenSub({ worktrees: false, sleeping: true }), 'These projects were touched in the last 14 days, so they stay.');
  assert.equal(
    s.noTokenSub({ worktrees: false, sleeping: false }),
    'Only dead projects (no work for 45+ days) are cleaned, and only folders that come back with one command.',
  );
  const one = { name: 'a', path: '/a', bytes: 1, worktrees: 0, folders: [] };
  assert.equal(s.previewTitle(preview({ projects: [one] })), 'Free 42 MB from 1 project');
  assert.equal(s.previewTitle(preview({ projects: [one, one] })), 'Free 42 MB from 2 projects');
  const tips = [
    [1, 0, 'Removes 1 folder inside these projects. The projects stay.'],
    [3, 2, 'Removes 3 folders and 2 worktrees inside these projects. The projects stay.'],
    [0, 1, 'Removes 1 worktree inside these projects. The projects stay.'],
  ];
  for (const [folders, worktrees, want] of tips) assert.equal(s.runTooltip(preview({ folders, worktrees })), want);

  let p = s.NO_PROGRESS;
  p = s.withEvent(p, { kind: 'done', project: 'a', label: 'node_modules', bytes: 3 * MB, reason: null });
  p = s.withEvent(p, { kind: 'skipped', project: 'a', label: 'dist', bytes: 7 * MB, reason: 'changed' });
  assert.deepEqual(s.runningTexts(preview(), p, true), {
    title: 'Freeing 42 MB…',
    sub: '3 MB so far. Each folder is checked again right before it goes.',
  });
  // Before the person answered the app's question, the sheet says it waits for them.
  assert.deepEqual(s.runningTexts(preview(), s.NO_PROGRESS, false), {
    title: 'Waiting for your answer…',
    sub: "Answer DustPail's question to go ahead. Nothing has been deleted yet.",
  });
  assert.deepEqual(s.doneTexts({ freed: 3 * MB, done: 1, skipped: [], failed: [] }), {
    title: 'Freed 3 MB',
    sub: 'Removed 1 dependency or build folder. Your projects and code are all still there.',
  });
  assert.equal(s.doneTexts({ freed: 0, done: 2, skipped: [], failed: [] }).sub, 'Removed 2 dependency or build folders. Your projects and code are all still there.');
});

test('what Undo brings back is said only as far as its restores can run', () => {
  assert.equal(s.previewFootNote(preview({ no_undo: 0 })), 'Logged before each delete. Undo reinstalls.');
  assert.equal(s.previewFootNote(preview({ no_undo: 1 })), "Logged before each delete. Undo can't bring back 1 folder: see the warning.");
  assert.equal(s.previewFootNote(preview({ no_undo: 3 })), "Logged before each delete. Undo can't bring back 3 folders: see the warning.");
  const done = { freed: 3 * MB, done: 2, skipped: [], failed: [], undo_gaps: [] };
  assert.equal(s.doneFootNote({ ...done, no_undo: 0 }), 'Changed your mind? History → Undo reinstalls what was removed.');
  assert.equal(
    s.doneFootNote({ ...done, no_undo: 1, undo_gaps: ['pnpm isn’t installed'] }),
    "Changed your mind? History → Undo reinstalls what was removed, except 1 folder it can't bring back.",
  );
});

test('the running list keeps the 200 newest events, newest first, and counts only done bytes', () => {
  let p = s.NO_PROGRESS;
  for (let i = 0; i < 250; i++) p = s.withEvent(p, { kind: i % 2 ? 'done' : 'failed', project: `p${i}`, label: '', bytes: 10, reason: null });
  assert.equal(p.events.length, 200);
  assert.equal(p.events[0].project, 'p249');
  assert.equal(p.events[199].project, 'p50');
  assert.equal(p.freed, 125 * 10);
  assert.equal(s.EVENTS_SHOWN, 14);
});

test('done lists: at most 30 skipped rows, an empty label without " · ", failures in one line', () => {
  const skipped = Array.from({ length: 31 }, (_, i) => [`p${i}`, i === 0 ? '' : 'node_modules', 'in use']);
  const lists = s.doneLists({ freed: 0, done: 0, skipped, failed: [] });
  assert.equal(lists.skippedHeading, '31 folders left alone because something changed since the preview:');
  assert.equal(lists.skipped.length, 30);
  assert.deepEqual(lists.skipped[0], { what: 'p0', reason: 'in use' });
  assert.deepEqual(lists.skipped[1], { what: 'p1 · node_modules', reason: 'in use' });
  assert.equal(lists.failed, null);
  const one = s.doneLists({ freed: 0, done: 0, skipped: [['a', 'dist', 'x']], failed: [['a', 'node_modules', 'busy'], ['b', '', 'gone']] });
  assert.equal(one.skippedHeading, '1 folder left alone because something changed since the preview:');
  assert.equal(one.failed, '2 folders could not be deleted: a node_modules (busy); b (gone)');
  assert.deepEqual(s.doneLists({ freed: 0, done: 0, skipped: [], failed: [] }), { skippedHeading: null, skipped: [], failed: null });
});

test('plan rows, the single-project panel, "How it comes back" and the kept worktrees', () => {
  const withFolders = {
    name: 'shop',
    path: '/a/shop',
    bytes: 12 * MB,
    worktrees: 2,
    folders: [folder('node_modules', 'dependencies', 9 * MB, 'npm install'), folder('dist', 'build output', 2 * MB), folder('w/node_modules', 'dependencies', 1 * MB, 'npm install')],
  };
  assert.equal(s.planRowLine(withFolders), '2 merged worktrees · Downloaded packages 10 MB · Build output 2 MB');
  const treesOnly = { name: 't', path: '/t', bytes: 1, worktrees: 1, folders: [] };
  assert.equal(s.planRowLine(treesOnly), '1 merged worktree');
  assert.equal(s.singleProject(preview({ projects: [withFolders] })), withFolders);
  assert.equal(s.singleProject(preview({ projects: [treesOnly] })), null, 'only worktrees: a plan row');
  assert.equal(s.singleProject(preview({ projects: [withFolders, treesOnly] })), null);

  assert.deepEqual(
    s.comesBackRows(preview({ comes_back: [['npm install', 2], ['rebuilds on the next build or run', 1]] })),
    [
      { way: 'npm install', mono: true, count: '2 folders' },
      { way: 'rebuilds on the next build or run', mono: false, count: '1 folder' },
    ],
  );

  assert.equal(s.keptWorktrees(preview()), null);
  const held = Array.from({ length: 10 }, (_, i) => [i % 2 ? `AI worktree w${i}` : `git worktree w${i}`, 'has changes']);
  assert.deepEqual(s.keptWorktrees(preview({ held_worktrees: held, recent_worktrees: 1 })), {
    heading: 'Worktrees kept ',
    count: '11 worktrees',
    rows: held.slice(0, 8).map(([, r], i) => `w${i}: ${r}`),
    more: 'and 2 more',
    recent: '1 worktree used recently',
  });
  assert.deepEqual(s.keptWorktrees(preview({ held_worktrees: [['other w', '.env']] })), {
    heading: 'Worktrees kept ',
    count: '1 worktree',
    rows: ['other w: .env'],
    more: null,
    recent: null,
  });
});
