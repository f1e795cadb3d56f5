import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';
import { GB, MB, finding, proc, project, report } from './support/records.mjs';

const s = await load(`export * from './lib/selectors';`);

const deps = (bytes) => finding({ detector: 'regenerable_dir', tier: 'regenerable', bytes });
const tree = (bytes) => finding({ detector: 'worktree', tier: 'regenerable', bytes, label: 'worktree' });
const cache = (label, bytes, cleaner) => finding({ detector: 'global', tier: 'redownloadable', label, bytes, ...(cleaner ? { cleaner } : {}) });

test('rebuildable bytes count only regenerable dependency folders', () => {
  const p = project({
    findings: [
      deps(5 * MB),
      finding({ detector: 'regenerable_dir', tier: 'redownloadable', bytes: 7 * MB }),
      tree(9 * MB),
      deps(1),
    ],
  });
  assert.equal(s.rebuildableBytes(p), 5 * MB + 1);
});

test('an empty report has no plans and nothing that can go', () => {
  const plans = s.cleaningPlans(report());
  assert.deepEqual(plans, []);
  assert.equal(s.canGoTotal(plans), 0);
  assert.equal(s.bigWorktreePlan(plans), false);
});

test('plans below 250 MB are dropped; the rest come largest first', () => {
  const r = report({
    projects: [
      project({ name: 'a', findings: [tree(200 * MB), tree(49 * MB)] }),
      project({ name: 'sleepy', state: 'dormant', findings: [deps(300 * MB)] }),
      project({ name: 'gone', state: 'dead', findings: [deps(2 * GB)] }),
    ],
    global_findings: [cache('npm cache', 249_999_999, 'npm')],
  });
  const plans = s.cleaningPlans(r);
  assert.deepEqual(
    plans.map((p) => [p.id, p.bytes]),
    [
      ['dead', 2 * GB],
      ['sleeping', 300 * MB],
    ],
  );
  // exactly 250 MB is kept
  const edge = s.cleaningPlans(report({ global_findings: [cache('npm cache', 250 * MB, 'npm')] }));
  assert.deepEqual(edge.map((p) => p.id), ['caches']);
});

test('small plans: under 250 MB and at least 1 MB, largest first; what the dead projects free counts', () => {
  const dead = project({ state: 'dead', findings: [deps(218 * MB)] });
  const r = report({
    projects: [dead, project({ state: 'dormant', findings: [deps(5 * MB)] }), project({ findings: [tree(999_999)] })],
    global_findings: [cache('npm cache', 2 * GB, 'npm')],
  });
  assert.deepEqual(s.cleaningPlans(r).map((p) => p.id), ['caches']);
  assert.deepEqual(s.smallPlans(r).map((p) => [p.id, p.bytes]), [['dead', 218 * MB], ['sleeping', 5 * MB]]);
  // The dead plan under the floor frees what the Projects screen offers to free.
  assert.equal(s.smallPlans(r)[0].bytes, s.deadBytes(r));
  // A kept project counts for nothing here either.
  assert.deepEqual(s.smallPlans(r, [dead.path]).map((p) => p.id), ['sleeping']);
  assert.deepEqual(s.smallPlans(report({ projects: [project({ state: 'dead', findings: [deps(250 * MB)] })] })), []);
});

test('plan texts, actions, tints and icons', () => {
  const r = report({
    projects: [
      project({ name: 'busy', findings: [tree(400 * MB), tree(400 * MB), tree(400 * MB)] }),
      project({ name: 'other', findings: [tree(300 * MB)] }),
      project({ name: 's1', state: 'dormant', findings: [deps(200 * MB)] }),
      project({ name: 's2', state: 'dormant', findings: [deps(100 * MB)] }),
      project({ name: 's3', state: 'dormant', findings: [deps(999_999)] }),
      project({ name: 'd1', state: 'dead', findings: [deps(300 * MB)] }),
      project({ name: 'd2', state: 'dead', findings: [deps(10)] }),
    ],
    global_findings: [
      cache('npm cache', 100 * MB, 'npm'),
      cache('Yarn cache', 100 * MB, 'yarn'),
      cache('pip cache', 100 * MB, 'pip'),
      cache('Bun store', 100 * MB, 'bun'),
      cache('Cargo registry', 100 * MB, 'cargo'),
      cache('pnpm store', 9 * GB, 'pnpm'),
      cache('Docker', 9 * GB, 'docker'),
      cache('Xcode', 9 * GB),
    ],
  });
  const byId = Object.fromEntries(s.cleaningPlans(r).map((p) => [p.id, p]));
  assert.deepEqual(byId.worktrees, {
    id: 'worktrees',
    title: 'Merged AI worktrees',
    detail: '4 copies left by agents, 3 in busy. Ones with .env files or recent work stay.',
    bytes: 1500 * MB,
    action: 'Review',
    tint: 'sky',
    icon: 'worktrees',
    upTo: true,
  });
  assert.deepEqual(byId.sleeping, {
    id: 'sleeping',
    title: 'Dependencies in sleeping projects',
    detail: '2 projects quiet 14 to 45 days. You pick which.',
    bytes: 300 * MB,
    action: 'Pick',
    tint: 'butter',
    icon: 'moon',
    upTo: false,
  });
  assert.deepEqual(byId.caches, {
    id: 'caches',
    title: 'Package caches',
    detail: 'npm, Yarn, pip, Bun caches. They download again when needed.',
    bytes: 500 * MB,
    action: 'Clear',
    tint: 'mint',
    icon: 'outside',
    upTo: false,
  });
  assert.deepEqual(byId.dead, {
    id: 'dead',
    title: 'Dead projects',
    detail: '1 project with no work for 45+ days. Code and .env stay.',
    bytes: 300 * MB,
    action: 'Review',
    tint: 'lavender',
    icon: 'graveyard',
    upTo: false,
  });
  assert.equal(s.bigWorktreePlan(Object.values(byId)), true);
  assert.equal(s.canGoTotal(Object.values(byId)), 1500 * MB + 500 * MB + 300 * MB);
});

test('worktree detail names a project only when it holds more than two', () => {
  const detail = (counts) =>
    s.cleaningPlans(
      report({ projects: counts.map((n, i) => project({ name: `p${i}`, findings: Array.from({ length: n }, () => tree(100 * MB)) })) }),
    )[0].detail;
  assert.equal(detail([2, 1]), '3 copies left by agents. Ones with .env files or recent work stay.');
  assert.equal(detail([1, 3]), '4 copies left by agents, 3 in p1. Ones with .env files or recent work stay.');
  assert.equal(detail([3, 3]), '6 copies left by agents, 3 in p0. Ones with .env files or recent work stay.');
});

test('empty worktrees and other tiers are not merged worktrees', () => {
  const r = report({
    projects: [project({ findings: [tree(0), finding({ detector: 'worktree', tier: 'precious', bytes: GB }), tree(5)] })],
  });
  assert.deepEqual(s.mergedWorktrees(r).map((e) => e.finding.bytes), [5]);
});

test('a big worktree plan is an up-to plan of 1 GB or more', () => {
  const plan = (bytes) => s.cleaningPlans(report({ projects: [project({ findings: [tree(bytes)] })] }));
  assert.equal(s.bigWorktreePlan(plan(GB - 1)), false);
  assert.equal(s.bigWorktreePlan(plan(GB)), true);
  const caches = s.cleaningPlans(report({ global_findings: [cache('npm cache', 5 * GB, 'npm')] }));
  assert.equal(s.bigWorktreePlan(caches), false);
});

test('can-go total leaves the sleeping plan out', () => {
  const plans = s.cleaningPlans(
    report({
      projects: [project({ state: 'dormant', findings: [deps(GB)] })],
      global_findings: [cache('npm cache', 300 * MB, 'npm')],
    }),
  );
  assert.deepEqual(plans.map((p) => p.id), ['sleeping', 'caches']);
  assert.equal(s.canGoTotal(plans), 300 * MB);
});

test('sleeping projects: dormant, at least 1 MB rebuildable, largest first', () => {
  const r = report({
    projects: [
      project({ name: 'small', state: 'dormant', findings: [deps(MB)] }),
      project({ name: 'tiny', state: 'dormant', findings: [deps(MB - 1)] }),
      project({ name: 'big', state: 'dormant', findings: [deps(9 * MB)] }),
      project({ name: 'alive', state: 'alive', findings: [deps(90 * MB)] }),
    ],
  });
  assert.deepEqual(s.sleepingProjects(r).map((p) => p.name), ['big', 'small']);
});

test('plans count what their cleans would take: kept folders and running projects stay', () => {
  const at = (path, fields) => project({ path, name: path.split('/').pop(), ...fields });
  const r = report({
    projects: [
      at('/h/code/gone', { state: 'dead', findings: [deps(300 * MB)] }),
      at('/h/code/safe', { state: 'dead', findings: [deps(200 * MB)] }),
      at('/h/keep/inner', { state: 'dead', findings: [deps(100 * MB)] }),
      at('/h/code/busy', { state: 'dead', findings: [deps(50 * MB)], flags: { running: true } }),
      at('/h/code/nap', { state: 'dormant', findings: [deps(400 * MB)] }),
      at('/h/code/napsafe', { state: 'dormant', findings: [deps(70 * MB)] }),
      at('/h/code/trees', { findings: [tree(260 * MB)] }),
      at('/h/code/treesafe', { findings: [tree(90 * MB)] }),
    ],
  });
  // A kept folder keeps itself, what lies inside it and the project it lies inside.
  const kept = ['/h/code/safe', '/h/keep', '/h/code/napsafe/sub', '/h/code/treesafe/'];
  const bytes = (plans) => Object.fromEntries(plans.map((p) => [p.id, p.bytes]));
  assert.deepEqual(bytes(s.cleaningPlans(r, kept)), { dead: 300 * MB, sleeping: 400 * MB, worktrees: 260 * MB });
  assert.deepEqual(bytes(s.cleaningPlans(r)), { dead: 600 * MB, sleeping: 470 * MB, worktrees: 350 * MB });
  assert.equal(s.cleaningPlans(r, kept).find((p) => p.id === 'dead').detail, '1 project with no work for 45+ days. Code and .env stay.');
  assert.equal(s.deadBytes(r, kept), 300 * MB);
  assert.equal(s.deadBytes(r), 600 * MB); // something runs in busy: the clean leaves it out
  assert.deepEqual(s.sleepingProjects(r, kept).map((p) => p.name), ['nap']);
  assert.deepEqual(s.mergedWorktrees(r, kept).map((e) => e.project.name), ['trees']);
  const cases = [
    ['/h/code/a', ['/h/code/a'], true],
    ['/h/code/a', ['/h/code'], true],
    ['/h/code/a', ['/h/code/a/b'], true],
    ['/h/code/ab', ['/h/code/a'], false],
    ['/h/code/a', ['/'], true],
    ['/h/code/a', [], false],
  ];
  for (const [path, list, want] of cases) assert.equal(s.isKept(path, list), want, `${path} in ${list}`);
  assert.deepEqual(s.keptFolders(['/p'], { roots: [], excluded: ['/x', 3] }), ['/p', '/x']);
  assert.deepEqual(s.keptFolders(['/p'], null), ['/p']);
});

test('package caches and also-big caches split on the cleaner', () => {
  const r = report({
    global_findings: [
      cache('npm cache', GB, 'npm'),
      cache('pnpm store', 2 * GB, 'pnpm'),
      cache('Simulators', 3 * GB, 'simulators'),
      cache('Docker', 999_999_999, 'docker'),
      cache('Xcode DerivedData', 5 * GB),
      finding({ detector: 'global', label: 'null cleaner', bytes: 4 * GB, cleaner: null }),
    ],
  });
  assert.deepEqual(s.packageCaches(r).map((f) => f.label), ['npm cache']);
  assert.deepEqual(s.alsoBigCaches(r).map((f) => f.label), ['Xcode DerivedData', 'null cleaner', 'Simulators', 'pnpm store']);
});

// What Today counts as package caches is what a preview would plan now: a cache whose tool
// can't clear it (the app says why) is told apart, not counted.
test('package caches whose tool cannot clear them now are left out of the plan and said apart', () => {
  const r = report({
    global_findings: [
      cache('npm cache', 200 * MB, 'npm'),
      cache('pip cache', 150 * MB, 'pip'),
      { ...cache('Go module cache', 224 * MB, 'go_mod'), cannot_clear: "go isn't installed" },
    ],
  });
  assert.deepEqual(s.packageCaches(r).map((f) => f.label), ['npm cache', 'pip cache']);
  const caches = s.cleaningPlans(r).find((p) => p.id === 'caches');
  assert.equal(caches.bytes, 350 * MB);
  assert.equal(caches.detail, "npm, pip caches. They download again when needed. 224 MB more can't be cleared now.");
});

test('disk breakdown', () => {
  const r = report({
    projects: [
      project({ state: 'alive', total_bytes: 10 * GB }),
      project({ state: 'alive', total_bytes: 5 * GB }),
      project({ state: 'dead', total_bytes: 2 * GB }),
    ],
    global_findings: [cache('npm cache', 3 * GB, 'npm'), cache('Docker', 4 * GB, 'docker')],
  });
  assert.deepEqual(s.diskBreakdown(r, null), [
    { label: "Projects you're working on", bytes: 15 * GB, color: 'var(--lilac)' },
    { label: 'Dead projects', bytes: 2 * GB, color: 'var(--mint)' },
    { label: 'Caches and Docker', bytes: 7 * GB, color: '#ff9fbd' },
  ]);
  const withDisk = s.diskBreakdown(r, { total: 500 * GB, free: 400 * GB });
  assert.deepEqual(withDisk.at(-1), { label: 'Everything else', bytes: 76 * GB, color: '#8f8eaa' });
  // Used space below what the scan counted: nothing else, and the segment is dropped.
  const full = s.diskBreakdown(r, { total: 100 * GB, free: 90 * GB });
  assert.equal(full.some((seg) => seg.label === 'Everything else'), false);
  assert.deepEqual(s.diskBreakdown(report(), { total: 0, free: 0 }), []);
});

test('backup status', () => {
  const cases = [
    [{ flags: { git: false, has_remote: false }, commit_count: 0 }, 'not in git', 'risk'],
    [{ flags: { git: true, has_remote: false }, commit_count: 4 }, 'only on this computer', 'risk'],
    [{ flags: { git: true, has_remote: false }, commit_count: 0 }, 'no commits', 'risk'],
    [{ flags: { git: true, has_remote: true }, commit_count: 0 }, 'no commits', 'risk'],
    [{ flags: { git: true, has_remote: true, dirty: true, unpushed: true }, commit_count: 2 }, 'unsaved changes', 'warn'],
    [{ flags: { git: true, has_remote: true, unpushed: true }, commit_count: 2 }, 'not pushed', 'warn'],
    [{ flags: { git: true, has_remote: true }, commit_count: 2 }, 'backed up', 'ok'],
    // Git couldn't read it: no claim about remotes or commits, and no call to back it up.
    [{ flags: { git: true, has_remote: false, unpushed: true, git_unknown: true }, commit_count: 0 }, "git can't read it", 'warn'],
    [{ flags: { git: true, has_remote: true, dirty: true, unpushed: true, git_unknown: true }, commit_count: 0 }, "git can't read it", 'warn'],
  ];
  for (const [fields, label, tone] of cases) {
    assert.deepEqual(s.backupStatus(project(fields)), { label, tone }, JSON.stringify(fields));
  }
});

test('only-on-this-computer and unsaved projects', () => {
  const r = report({
    projects: [
      project({ name: 'plain-folder', flags: { git: false, has_remote: false }, commit_count: 0 }),
      project({ name: 'local-repo', flags: { git: true, has_remote: false }, commit_count: 2 }),
      project({ name: 'empty-repo', flags: { git: true, has_remote: false }, commit_count: 0 }),
      project({ name: 'pushed', flags: { git: true, has_remote: true }, commit_count: 2 }),
      project({ name: 'dirty', flags: { git: true, has_remote: true, dirty: true }, commit_count: 2 }),
      project({ name: 'ahead', flags: { git: true, has_remote: true, unpushed: true }, commit_count: 2 }),
      project({ name: 'ahead-no-remote', flags: { git: true, has_remote: false, unpushed: true }, commit_count: 2 }),
      // The history was read but not the remotes: whether it has one is unknown.
      project({ name: 'unread', flags: { git: true, has_remote: false, unpushed: true, git_unknown: true }, commit_count: 2 }),
    ],
  });
  assert.deepEqual(s.onlyOnThisMac(r).map((p) => p.name), ['plain-folder', 'local-repo', 'ahead-no-remote']);
  assert.deepEqual(s.unsavedProjects(r).map((p) => p.name), ['dirty', 'ahead']);
});

test('recent projects: not dead, newest activity first, three unless asked', () => {
  const r = report({
    projects: [
      project({ name: 'a', last_activity_at: '2025-01-01T00:00:00Z' }),
      project({ name: 'b', last_activity_at: '2025-03-01T00:00:00Z' }),
      project({ name: 'dead', state: 'dead', last_activity_at: '2025-09-01T00:00:00Z' }),
      project({ name: 'c', state: 'dormant', last_activity_at: '2025-02-01T00:00:00Z' }),
      project({ name: 'd', last_activity_at: '2025-04-01T00:00:00Z' }),
      // Where it was left off is unknown.
      project({ name: 'unread', last_activity_at: '2025-08-01T00:00:00Z', flags: { git_unknown: true }, commit_count: 0 }),
    ],
  });
  assert.deepEqual(s.recentProjects(r).map((p) => p.name), ['d', 'b', 'c']);
  assert.deepEqual(s.recentProjects(r, 10).map((p) => p.name), ['d', 'b', 'c', 'a']);
});

test('save-my-work prompt', () => {
  const now = new Date('2025-06-15T23:30:00-05:00'); // already the 16th in UTC
  const withRemote = s.saveMyWorkPrompt(project({ name: 'shop' }), now).split('\n');
  assert.deepEqual(withRemote, [
    'Save my work in this repo (shop).',
    "1) Look at what's uncommitted (git status, git diff) and which commits aren't pushed yet.",
    '2) Group the changes into a few clear commits with short messages.',
    '3) Never commit secrets: .env files, keys and tokens go in .gitignore instead. If you find one already committed, stop and tell me.',
    '4) If something looks unfinished or broken, commit it on a branch named wip/2025-06-16 instead of the main branch, and say so.',
    '5) Push to the remote.',
  ]);
  const local = s.saveMyWorkPrompt(project({ name: 'shop', flags: { has_remote: false } }), now).split('\n');
  assert.equal(local.length, 6);
  assert.equal(local[5], "5) This repo has no remote yet: don't create one, just tell me it's committed.");
});

test('process groups, in order, empty ones dropped', () => {
  const older = proc({ project_id: 'p1', project_name: 'shop', name: 'node', command: 'vite --port 5173', uptime_secs: 9000 });
  const newer = proc({ project_id: 'p1', project_name: 'shop', name: 'node', command: 'vite --port 5174', uptime_secs: 100 });
  const oldest = proc({ project_id: 'p1', project_name: 'shop', name: 'node', command: 'vite --port 5175', uptime_secs: 99000 });
  const otherCmd = proc({ project_id: 'p1', project_name: 'shop', name: 'node', command: 'next dev', uptime_secs: 50 });
  const cwdA = proc({ cwd: '/w/blog', project_name: null, name: 'hugo', command: 'hugo server', uptime_secs: 10 });
  const cwdB = proc({ cwd: '/w/blog', project_name: null, name: 'hugo', command: 'hugo server', uptime_secs: 20 });
  const homeless1 = proc({ name: 'node', command: 'node x.js', uptime_secs: 5 });
  const homeless2 = proc({ name: 'node', command: 'node x.js', uptime_secs: 6, zombie: true });
  const mcp = proc({ kind: 'mcp_server', zombie: true });
  const browser = proc({ kind: 'headless_browser' });
  const model = proc({ kind: 'model_server' });
  const docker = proc({ kind: 'docker', zombie: true });
  const all = [older, newer, oldest, otherCmd, cwdA, cwdB, homeless1, homeless2, mcp, browser, model, docker];

  const groups = s.processGroups(all);
  assert.deepEqual(groups.map((g) => g.id), ['duplicates', 'ai', 'dev', 'other']);
  const [dup, ai, dev, other] = groups;

  assert.equal(dup.title, 'Duplicates');
  assert.equal(dup.note, 'Same project, same command, more than once. The newest stays.');
  assert.deepEqual(dup.processes, [cwdA, cwdB, newer, older, oldest]);
  assert.deepEqual(new Set(dup.fix), new Set([older, oldest, cwdB]));
  assert.equal(dup.fixLabel, 'Stop 3 older…');
  assert.equal(dup.tint, 'butter');

  assert.deepEqual(ai.processes, [mcp, browser]);
  assert.deepEqual(ai.fix, [mcp]);
  assert.equal(ai.fixLabel, 'Stop leftovers…');
  assert.equal(ai.title, 'AI helpers');

  assert.deepEqual(dev.processes, [otherCmd, homeless1, homeless2]);
  assert.deepEqual(dev.fix, [homeless2]);
  assert.equal(dev.note, "Projects you're running.");

  assert.deepEqual(other.processes, [model, docker]);
  assert.deepEqual(other.fix, []);
  assert.equal(other.title, 'Models and Docker');

  assert.deepEqual(new Set(s.leftoverPids(groups)), new Set([older.pid, oldest.pid, cwdB.pid, mcp.pid, homeless2.pid]));
  assert.deepEqual(s.processGroups([model]).map((g) => g.id), ['other']);
  assert.deepEqual(s.processGroups([]), []);
});

test('two servers of one project started apart: the newer stays', () => {
  const a = proc({ project_id: 'p', project_name: 'p', command: 'npm run dev -- --port 3000', uptime_secs: 7200 });
  const b = proc({ project_id: 'p', project_name: 'p', command: 'npm run dev -- --port 3001', uptime_secs: 60 });
  const [dup] = s.processGroups([a, b]);
  assert.deepEqual(dup.fix, [a]);
  assert.deepEqual(s.leftoverPids([dup]), [a.pid]);
});

test('leftover pids are distinct', () => {
  const z = proc({ pid: 77, kind: 'mcp_server', zombie: true });
  const groups = [
    { fix: [z], processes: [z] },
    { fix: [z], processes: [z] },
  ];
  assert.deepEqual(s.leftoverPids(groups), [77]);
});

test('first free port', () => {
  assert.equal(s.firstFreePort([]), 3000);
  assert.equal(s.firstFreePort([proc({ ports: [3001, 8080] })]), 3000);
  assert.equal(s.firstFreePort([proc({ ports: [3000, 3002] }), proc({ ports: [3001] })]), 3003);
});

test('back so far counts what the history still holds, undone cleans aside', () => {
  assert.equal(s.backSoFar(null), 0);
  assert.equal(s.backSoFar([{ bytes: 5, undone: false }, { bytes: 7, undone: true }, { bytes: 11, undone: false }]), 16);
});
