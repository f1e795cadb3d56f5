// The Projects screen's pure logic: rows (filters, query, the three sorts and the
// unsaved order), counts, the chosen set, the header, rows, stones and the inspector.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';
import { MB, finding, project, report } from './support/records.mjs';

const r = await load(`export * from './rooms/projects/rows';`);

const NOW = Date.parse('2025-06-15T12:00:00Z');
const ago = (days) => new Date(NOW - days * 86_400_000).toISOString();
const deps = (bytes, extra = {}) => finding({ detector: 'regenerable_dir', tier: 'regenerable', bytes, note: 'dependencies', restore_command: 'npm install', ...extra });

// One world for the row tables.
const W = {
  shop: project({ name: 'shop', state: 'alive', last_activity_at: ago(1), total_bytes: 900 * MB, findings: [deps(300 * MB)], last_subject: 'Fix cart' }),
  blog: project({ name: 'blog', state: 'dormant', last_activity_at: ago(20), total_bytes: 50 * MB, findings: [deps(40 * MB)], last_subject: 'Add RSS feed' }),
  tomb: project({ name: 'Tomb', state: 'dead', last_activity_at: ago(200), total_bytes: 10 * MB, findings: [deps(5 * MB)] }),
  empty: project({ name: 'empty', state: 'dead', last_activity_at: ago(100), total_bytes: 30 * MB, findings: [] }),
  empty2: project({ name: 'apple', state: 'dead', last_activity_at: ago(300), total_bytes: 20 * MB, findings: [] }),
  local: project({ name: 'local', state: 'dormant', last_activity_at: ago(30), total_bytes: 5 * MB, flags: { has_remote: false }, findings: [deps(2 * MB)] }),
  dirty: project({ name: 'dirty', state: 'alive', last_activity_at: ago(2), flags: { dirty: true, dirty_files: 3 }, last_subject: 'WIP cart' }),
  ahead: project({ name: 'ahead', state: 'dead', last_activity_at: ago(90), flags: { unpushed: true }, findings: [deps(5 * MB)] }),
};
// A repository git couldn't read, as the scan gives it: alive, its history and pushes unknown.
const unread = (fields = {}) =>
  project({ name: 'clone', state: 'alive', last_activity_at: ago(60), commit_count: 0, flags: { unpushed: true, git_unknown: true }, findings: [deps(300 * MB)], ...fields });
const R = report({
  projects: Object.values(W),
  summary: { projects: 8, alive: 2, dormant: 2, dead: 4 },
});
const names = (rows) => rows.map((p) => p.name);

test('filters, query and the three sorts', () => {
  const cases = [
    // filter, query, sort → names in order
    ['all', '', 'size', ['blog', 'Tomb', 'ahead', 'local', 'empty', 'apple', 'shop', 'dirty']],
    ['all', '', 'touched', ['shop', 'dirty', 'blog', 'local', 'ahead', 'empty', 'Tomb', 'apple']],
    ['all', '', 'name', ['ahead', 'apple', 'blog', 'dirty', 'empty', 'local', 'shop', 'Tomb']],
    ['alive', '', 'size', ['shop', 'dirty']],
    ['dormant', '', 'size', ['blog', 'local']],
    ['dead', '', 'name', ['ahead', 'apple', 'empty', 'Tomb']],
    ['risk', '', 'size', ['local']],
    ['all', '  CART ', 'name', ['dirty', 'shop']], // the last subject counts, trimmed and any case
    ['all', 'tom', 'size', ['Tomb']],
    ['all', 'nothing like it', 'size', []],
    ['dead', 'shop', 'size', []],
  ];
  for (const [filter, query, sort, want] of cases) {
    assert.deepEqual(names(r.projectRows(R, { filter, query, sort })), want, `${filter} ${JSON.stringify(query)} ${sort}`);
  }
});

test('the unsaved filter ignores the sort: the longest-untouched first', () => {
  for (const sort of ['size', 'touched', 'name']) {
    assert.deepEqual(names(r.projectRows(R, { filter: 'unsaved', query: '', sort })), ['ahead', 'dirty'], sort);
  }
});

test('size order: alive after everything, even nothing to free; ties by total size', () => {
  const rows = r.projectRows(
    report({
      projects: [
        project({ name: 'alive-big', state: 'alive', total_bytes: 9e9, findings: [deps(5e9)] }),
        project({ name: 'zero-small', state: 'dead', total_bytes: 1 }),
        project({ name: 'zero-big', state: 'dormant', total_bytes: 2 }),
      ],
      summary: {},
    }),
    { filter: 'all', query: '', sort: 'size' },
  );
  assert.deepEqual(names(rows), ['zero-big', 'zero-small', 'alive-big']);
});

test('counts per filter come from the summary and the two sets', () => {
  assert.deepEqual(r.filterCounts(R), { all: 8, alive: 2, dormant: 2, dead: 4, risk: 1, unsaved: 2 });
});

test('the chosen set keeps only projects that can still be chosen', () => {
  const prot = new Set([W.tomb.path]);
  const cases = [
    // chosen paths, protected, → kept
    [[W.blog.path, W.ahead.path], new Set(), [W.blog.path, W.ahead.path]],
    [[W.blog.path, W.tomb.path], prot, [W.blog.path]], // protected since
    [[W.shop.path], new Set(), []], // alive
    [['/gone/from/the/report'], new Set(), []],
  ];
  for (const [chosen, protectedPaths, want] of cases) {
    assert.deepEqual([...r.pruneChosen(new Set(chosen), R, protectedPaths)].sort(), [...want].sort());
  }
  const same = new Set([W.blog.path]);
  assert.equal(r.pruneChosen(same, R, new Set()), same, 'unchanged: the same set');
  assert.deepEqual([...r.pruneChosen(new Set([W.blog.path]), null, new Set())], []);
  assert.deepEqual(names(r.chosenProjects(R, new Set([W.blog.path, W.shop.path, W.tomb.path]), prot)), ['blog']);
  assert.deepEqual([...r.toggled(new Set(['a']), 'b')], ['a', 'b']);
  assert.deepEqual([...r.toggled(new Set(['a', 'b']), 'a')], ['b']);
});

test('top cause: the most dead projects; a tie goes to the cause met first', () => {
  const dead = (cause) => project({ state: 'dead', tombstone: { cause, epitaph: 'x', lifespan_days: 3 } });
  const cases = [
    [[], null],
    [[dead('Lost interest')], { cause: 'Lost interest', count: 1 }],
    [[dead('A'), dead('B'), dead('B')], { cause: 'B', count: 2 }],
    [[dead('A'), dead('B'), dead('B'), dead('A')], { cause: 'A', count: 2 }],
    // an alive project with a tombstone is not dead
    [[dead('A'), project({ state: 'alive', tombstone: { cause: 'Z', epitaph: '', lifespan_days: 1 } })], { cause: 'A', count: 1 }],
  ];
  for (const [projects, want] of cases) assert.deepEqual(r.topCause(report({ projects })), want);
});

test('started lately: born less than 31 days before now', () => {
  const born = (iso) => project({ born_at: iso });
  const month = 2_678_400_000;
  const cases = [
    [[born(new Date(NOW - month + 1).toISOString())], 1],
    [[born(new Date(NOW - month).toISOString())], 0],
    [[born(null), born(undefined), born('not a date')], 0],
    [[born(ago(1)), born(ago(30)), born(ago(40))], 2],
  ];
  for (const [projects, want] of cases) assert.equal(r.startedLately(report({ projects }), NOW), want);
});

test('header texts', () => {
  const dead = project({ state: 'dead', born_at: ago(400), tombstone: { cause: 'Scope creep', epitaph: '', lifespan_days: 9 } });
  const fresh = project({ state: 'alive', born_at: ago(3) });
  const rep = report({ projects: [dead, fresh], summary: { alive: 1 }, scanned_at: new Date(NOW - 7200_000).toISOString() });
  assert.equal(r.headerTitle(rep), '2 projects. 1 alive.');
  assert.equal(r.headerLine(rep, NOW), 'You started 1 in the last month. "Scope creep" is the top cause of death (1). Scanned 2 h ago.');
  const plain = report({ projects: [project({})], summary: { alive: 1 }, scanned_at: new Date(NOW - 30_000).toISOString() });
  assert.equal(r.headerTitle(plain), '1 project. 1 alive.');
  assert.equal(r.headerLine(plain, NOW), ' Scanned just now.');
});

test('row texts: tooltips, what can go and the label read aloud', () => {
  const cases = [
    // project, protected → [check tooltip, can free, label]
    [W.shop, false, ['In use: never cleaned', 'in use', 'shop, alive, backed up, in use, not cleaned']],
    [W.blog, true, ['Protected', 'protected', 'blog, sleeping, backed up, protected, not cleaned']],
    [W.blog, false, ['Choose (Space)', '40 MB', 'blog, sleeping, backed up, 40 MB can go']],
    [W.local, false, ['Choose (Space)', '2 MB', 'local, sleeping, only on this computer, 2 MB can go']],
    [W.empty, false, ['Choose (Space)', '–', 'empty, dead, backed up, nothing to free']],
    [project({ state: 'dead', findings: [deps(999_999)] }), false, ['Choose (Space)', '–', null]],
    [unread(), false, ["Git can't read it: never cleaned", 'left alone', "clone, unknown, git can't read it, left alone, not cleaned"]],
  ];
  for (const [p, prot, [tip, free, label]] of cases) {
    assert.equal(r.checkTooltip(p, prot), tip, p.name);
    assert.equal(r.canFreeText(p, prot), free, p.name);
    if (label) assert.equal(r.rowLabel(p, prot), label);
  }
});

test('stones: class, flag, age and cause', () => {
  const t = { cause: 'Ghosted', epitaph: '', lifespan_days: 1 };
  const cases = [
    // project, protected → [class, flag, age, cause]
    [project({ state: 'alive', last_activity_at: ago(2) }), false, ['stone alive', null, 'active 2 d', 'active']],
    [project({ state: 'dormant', last_activity_at: ago(20), flags: { dirty: true } }), true, ['stone sleeping', 'protected sky', 'quiet 20 d', 'sleeping']],
    [project({ state: 'dead', last_activity_at: ago(90), flags: { dirty: true }, tombstone: t }), false, ['stone', 'unsaved work rose', 'quiet 3 mo', 'Ghosted']],
    [project({ state: 'dead', last_activity_at: ago(90), flags: { unpushed: true } }), false, ['stone', 'not pushed butter', 'quiet 3 mo', 'sleeping']],
    // No remote: the words of the list's tag, whatever git counts as unpushed.
    [project({ state: 'dead', flags: { unpushed: true, has_remote: false } }), false, ['stone', 'only on this computer rose', null, null]],
    [project({ state: 'dormant', flags: { has_remote: false } }), false, ['stone sleeping', 'only on this computer rose', null, null]],
    [project({ state: 'dormant', commit_count: 0, flags: { has_remote: false } }), false, ['stone sleeping', null, null, null]],
    [project({ state: 'dead', commit_count: 0, flags: { unpushed: true } }), false, ['stone', null, null, null]],
    [unread({ flags: { unpushed: true, dirty: true, git_unknown: true } }), false, ['stone alive', "git can't read it butter", 'touched 2 mo', 'unknown']],
    [unread(), true, ['stone alive', 'protected sky', 'touched 2 mo', 'unknown']],
  ];
  for (const [p, prot, [cls, flag, age, cause]] of cases) {
    assert.equal(r.stoneClass(p), cls);
    const f = r.stoneFlag(p, prot);
    assert.equal(f ? `${f.text} ${f.tone}` : null, flag);
    if (age) assert.equal(r.stoneAge(p, NOW), age);
    if (cause) assert.equal(r.stoneCause(p), cause);
  }
});

test("the inspector's free button: four texts, in order, and when it is enabled", () => {
  const cases = [
    // project, protected → [text, enabled]
    [W.blog, true, ['Protected', false]],
    [W.shop, true, ['Protected', false]],
    [W.shop, false, ['In use: not cleaned', false]],
    [W.blog, false, ['Free 40 MB', true]],
    [W.empty, false, ['Nothing to free', false]],
    [project({ state: 'dead', findings: [deps(999_999)] }), false, ['Nothing to free', false]],
    [project({ state: 'dead', findings: [deps(1_000_000)] }), false, ['Free 1 MB', true]],
    // bytes that are not rebuildable folders don't count
    [project({ state: 'dead', findings: [finding({ detector: 'worktree', bytes: 9e9 })] }), false, ['Nothing to free', false]],
    [unread(), false, ["Git can't read it", false]],
    [unread({ state: 'dead' }), false, ["Git can't read it", false]], // a report that calls it dead all the same
    [unread(), true, ['Protected', false]],
  ];
  for (const [p, prot, [text, enabled]] of cases) assert.deepEqual(r.freeButton(p, prot), { text, enabled }, `${p.name} ${prot}`);
});

test('inspector texts: state line, notes and toasts', () => {
  const t = { cause: 'Lost Interest', epitaph: 'Rest well', lifespan_days: 40 };
  const dead = project({ name: 'gone', state: 'dead', born_at: null, last_activity_at: ago(90), commit_count: 1, tombstone: t });
  assert.equal(r.stateTitle(dead), 'Dead (lost interest)');
  assert.equal(r.stateRest(dead, NOW), ' · Last touched 3 months ago · 1 commit');
  assert.equal(r.stateTitle(project({ state: 'dead' })), 'Dead');
  assert.equal(r.stateTitle(W.blog), 'Sleeping');
  assert.equal(r.stateTitle(W.shop), 'Alive');
  const fresh = project({ born_at: '2025-01-02T12:00:00Z', last_activity_at: '2025-03-04T12:00:00Z', commit_count: 0 });
  assert.match(r.stateRest(fresh, NOW), /^ · .*2025.* → .*2025.*$/);
  assert.doesNotMatch(r.stateRest(fresh, NOW), /commit/);

  assert.equal(
    r.aliveNote(W.shop, NOW),
    "You touched it 1 d ago, so DustPail won't clean it. After 14 quiet days it can free its 300 MB of packages and build files.",
  );
  const note = (flags, extra = {}) => r.unsavedNote(project({ flags, ...extra }));
  assert.equal(note({ dirty: true, dirty_files: 1 }), '1 file changed and not committed. Your agent can save it in one go.');
  assert.equal(
    note({ dirty: true, dirty_files: 4, unpushed: true }),
    '4 files changed and not committed, and commits that were never pushed. Your agent can save it in one go.',
  );
  assert.equal(note({ unpushed: true }), 'Commits that were never pushed. Your agent can save it in one go.');
  assert.equal(note({ unpushed: true, has_remote: false }), null);
  assert.equal(note({ git: false, dirty: true }), null);
  assert.equal(note({}), null);
  // Where git couldn't read the history, unpushed commits are only possible: no claim of them.
  assert.equal(note({ unpushed: true, git_unknown: true }), null);
  assert.equal(note({ dirty: true, dirty_files: 2, unpushed: true, git_unknown: true }), '2 files changed and not committed. Your agent can save it in one go.');
  assert.equal(r.stateTitle(unread()), 'Unknown');
  assert.equal(r.stateRest(unread(), NOW), ' · Last touched 2 months ago');
  assert.equal(r.dotState(unread()), 'unknown');
  assert.equal(r.dotState(W.tomb), 'dead');

  assert.equal(r.protectToast(W.blog, true), 'blog is protected. Nothing in it will be cleaned.');
  assert.equal(r.protectToast(W.blog, false), 'blog can be cleaned again.');
});

test("the inspector's folders for the what-goes panel: rebuildable ones, largest first", () => {
  const p = project({
    findings: [
      deps(2 * MB, { label: 'node_modules' }),
      finding({ detector: 'regenerable_dir', tier: 'regenerable', bytes: 9 * MB, label: 'dist', note: 'build output' }),
      finding({ detector: 'regenerable_dir', tier: 'regenerable', bytes: 1, label: 'odd' }),
      finding({ detector: 'worktree', tier: 'regenerable', bytes: 50 * MB, label: 'wt' }),
      finding({ detector: 'secret_file', tier: 'precious', bytes: 10, label: '.env' }),
    ],
  });
  assert.deepEqual(r.rebuildableFolders(p), [
    { label: 'dist', kind: 'build output', bytes: 9 * MB, restore: null },
    { label: 'node_modules', kind: 'dependencies', bytes: 2 * MB, restore: 'npm install' },
    { label: 'odd', kind: '', bytes: 1, restore: null },
  ]);
  assert.deepEqual(r.preciousLabels(p), ['.env']);
});
