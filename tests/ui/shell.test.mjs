// The shell's, the first run's and the Today screen's rules, as tables.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';
import { GB, MB, finding, proc, project, report } from './support/records.mjs';

const m = await load(`
  export * from './onboarding/changelog';
  export * from './onboarding/texts';
  export * from './onboarding/folders';
  export * from './shell/rooms';
  export * from './shell/processes';
  export { itemCount } from './shell/Sidebar';
  export { keyProjects } from './shell/leaks';
  export * from './rooms/today/today';
`);

test('version order', () => {
  const cases = [
    ['0.4.1', '0.4.0', 1],
    ['0.4.0', '0.4.1', -1],
    ['0.4', '0.4.0', 0],
    ['0.4.0', '0.4', 0],
    ['0.10.0', '0.9.9', 1],
    ['1.0', '0.99.99', 1],
    ['0.4.x', '0.4.0', 0], // a part that is no number counts as 0
    ['0.4.1', '0.4.1', 0],
    ['', '0', 0],
  ];
  for (const [a, b, want] of cases) assert.equal(Math.sign(m.compareVersions(a, b)), want, `${a} vs ${b}`);
});

test('releases between two versions, in changelog order', () => {
  const cases = [
    ['0.3.7', '0.4.1', ['0.4.1', '0.4.0']],
    ['0.4.0', '0.4.1', ['0.4.1']],
    ['0.4', '0.4.1', ['0.4.1']],
    ['0.3', '0.4.0', ['0.4.0', '0.3.7']],
    ['0.4.1', '0.4.1', []],
    ['0.4.1', '0.4.0', []], // going back shows nothing
    ['0.0.1', '9.9.9', ['0.4.1', '0.4.0', '0.3.7']],
  ];
  for (const [from, to, want] of cases) {
    assert.deepEqual(m.releasesBetween(from, to).map((r) => r.version), want, `${from} → ${to}`);
  }
  assert.deepEqual(m.newestReleases().map((r) => r.version), ['0.4.1', '0.4.0']);
  assert.deepEqual(m.CHANGELOG.map((r) => [r.version, r.date, r.items.length]), [
    ['0.4.1', '2026-10-29', 5],
    ['0.4.0', '2026-10-29', 3],
    ['0.3.7', '2026-10-23', 7],
  ]);
});

test("What's new lists only what is true of this build", () => {
  const v040 = m.CHANGELOG.find((r) => r.version === '0.4.0');
  const updating = /checks for updates once a day/;
  const installer = /drag DustPail into Applications/;
  // Here (Linux), from a package: no updater, no drag-to-Applications installer.
  const packaged = m.itemsFor(v040, { updates: false });
  assert.deepEqual(packaged, ['This screen: what changed, right after an update.']);
  // A build that updates itself says so.
  const selfUpdating = m.itemsFor(v040, { updates: true });
  assert.equal(selfUpdating.filter((t) => updating.test(t)).length, 1);
  assert.equal(selfUpdating.filter((t) => installer.test(t)).length, 0);
  // Every release keeps something to say on this system.
  for (const r of m.CHANGELOG) assert.ok(m.itemsFor(r, { updates: false }).length > 0, r.version);
});

test('verdict bands', () => {
  const cases = [
    [0, 0, 'Lightly toasted'],
    [0, 10, 'Lightly toasted'],
    [2, 10, 'Lightly toasted'],
    [1, 4, 'Medium'], // exactly 0.25
    [3, 10, 'Medium'],
    [1, 2, 'Well done'], // exactly 0.5
    [7, 10, 'Well done'],
    [3, 4, 'Charcoal'], // exactly 0.75
    [10, 10, 'Charcoal'],
  ];
  for (const [dead, projects, want] of cases) assert.equal(m.verdictFor(dead, projects), want, `${dead}/${projects}`);
});

test('the reveal sentence', () => {
  const base = { verdict: 'Medium', projects: 10, dead: 3, canGo: 4_500_000_000, risky: 0 };
  const cases = [
    [base, null, '3 of your 10 projects are dead. 4.5 GB can go without touching your code.'],
    [{ ...base, risky: 1 }, null, '3 of your 10 projects are dead. 4.5 GB can go without touching your code, and 1 project lives only on this computer.'],
    [{ ...base, risky: 2 }, 0, '3 of your 10 projects are dead. 4.5 GB can go without touching your code, and 2 projects live only on this computer.'],
    [base, 150, '3 of your 10 projects are dead. 4.5 GB can go without touching your code. You spent 3 h with AI this week.'],
    [{ ...base, risky: 1 }, 89, '3 of your 10 projects are dead. 4.5 GB can go without touching your code, and 1 project lives only on this computer. You spent 1 h with AI this week.'],
    // Nothing big enough to go: the sentence says nothing of it (never "0 KB can go").
    [{ ...base, canGo: 0 }, null, '3 of your 10 projects are dead.'],
    [{ ...base, dead: 1, projects: 1, canGo: 0 }, null, '1 of your 1 project is dead.'],
    [{ ...base, canGo: 0, risky: 2 }, 150, '3 of your 10 projects are dead, and 2 projects live only on this computer. You spent 3 h with AI this week.'],
  ];
  for (const [r, minutes, want] of cases) assert.equal(m.revealSentence(r, minutes), want);
});

// A report whose can-go total is exactly `bytes` (one dead project's dependencies).
const canGoReport = (bytes) =>
  report({ projects: [project({ state: 'dead', findings: [finding({ detector: 'regenerable_dir', tier: 'regenerable', bytes })] })] });

test('the sidebar status line', () => {
  const cases = [
    [null, "Let's see what's buried here."],
    [report(), 'Plenty of room. For now.'],
    [canGoReport(1_000_000_000), 'Plenty of room. For now.'],
    [canGoReport(1_000_000_001), '1.0 GB can go. Your call.'],
    [canGoReport(50_000_000_000), '50.0 GB can go. Your call.'],
    [canGoReport(50_000_000_001), '50.0 GB nobody will miss.'],
    [canGoReport(120 * GB), '120 GB nobody will miss.'],
  ];
  for (const [r, want] of cases) assert.equal(m.statusLine(r), want);
  // A protected project's dependencies are no part of what can go.
  const kept = canGoReport(2 * GB);
  assert.equal(m.statusLine(kept, [kept.projects[0].path]), 'Plenty of room. For now.');
  assert.equal(m.revealOf(kept, [kept.projects[0].path]).canGo, 0);
  assert.equal(m.revealOf(kept).canGo, 2 * GB);
});

test('the scan strip', () => {
  const cases = [
    [null, { title: 'Finding projects…', detail: null, fill: 4, measuring: false }],
    [{ done: 0, total: 0, name: '', bytes: 0 }, { title: 'Scanning 0 of 0 projects', detail: '0 KB looked at · ', fill: 4, measuring: false }],
    [{ done: 3, total: 12, name: 'shop', bytes: 2 * GB }, { title: 'Scanning 3 of 12 projects', detail: '2.0 GB looked at · shop', fill: 25, measuring: false }],
    [{ done: 1, total: 1, name: 'web', bytes: 5 * MB }, { title: "Measuring caches and what's running…", detail: '5 MB looked at', fill: 100, measuring: true }],
  ];
  for (const [p, want] of cases) assert.deepEqual(m.stripText(p), want);
});

test('the process signature: memory counts in 20 MB steps', () => {
  const a = proc({ pid: 10, ports: [3000, 3001], rss_bytes: 100 * MB });
  const b = proc({ pid: 11, zombie: true, rss_bytes: 0 });
  const sig = m.processSignature([a, b]);
  assert.equal(sig, '10:3000,3001:false:5|11::true:0');
  const cases = [
    [[{ ...a, rss_bytes: 109 * MB }, b], false], // 5.45 rounds to 5
    [[{ ...a, rss_bytes: 91 * MB }, b], false], // 4.55 rounds to 5
    [[{ ...a, rss_bytes: 110 * MB }, b], true], // 5.5 rounds to 6
    [[{ ...a, uptime_secs: 99999, command: 'other' }, b], false], // not part of it
    [[{ ...a, ports: [3000] }, b], true],
    [[a, { ...b, zombie: false }], true],
    [[b, a], true], // the order received counts
    [[a], true],
  ];
  for (const [list, changed] of cases) assert.equal(m.processSignature(list) !== sig, changed, JSON.stringify(list.map((p) => [p.pid, p.rss_bytes])));
  assert.equal(m.processSignature([]), '');
});

test('rooms: going to one, and the room event', () => {
  const start = m.START;
  const cases = [
    // [payload, room after, projects filter, fresh projects screen]
    ['today', 'today', null, false],
    ['space', 'space', null, false], // on its caches, which no plan may lead to
    ['projects', 'projects', null, true],
    ['projects:risk', 'projects', 'risk', true],
    ['running', 'running', null, false],
    ['settings', 'settings', null, false],
    ['history', 'history', null, false],
    ['Projects', 'keys', null, false], // no room: nothing changes
    ['nowhere', 'keys', null, false],
    [42, 'keys', null, false],
    [null, 'keys', null, false],
  ];
  for (const [payload, room, filter, fresh] of cases) {
    const from = m.goTo(start, 'keys');
    const to = m.roomEvent(from, payload);
    assert.equal(to.room, room, String(payload));
    if (room === 'projects') assert.equal(to.projectsFilter, filter, String(payload));
    if (room === 'space') assert.equal(to.spaceView, 'caches', String(payload));
    assert.equal(to.projectsSerial > from.projectsSerial, fresh, String(payload));
  }
  assert.deepEqual(m.ROOM_IDS, ['today', 'review', 'projects', 'space', 'running', 'keys', 'aiweek', 'agents', 'speed', 'snippets', 'history', 'settings']);
  const picked = m.openProjects(start, 'all', 'p7');
  assert.deepEqual([picked.room, picked.projectsFilter, picked.projectsPick], ['projects', 'all', 'p7']);
  const again = m.goTo(picked, 'projects');
  assert.deepEqual([again.projectsFilter, again.projectsPick, again.projectsSerial], [null, null, picked.projectsSerial + 1]);
  const space = m.openSpace(start, 'caches');
  assert.deepEqual([space.room, space.spaceView], ['space', 'caches']);
});

test('the sidebar marks a room or its parent, and which rooms need a report', () => {
  const cases = [
    ['today', 'today', true],
    ['review', 'today', true],
    ['projects', 'projects', true],
    ['space', 'today', true],
    ['running', 'speed', false],
    ['keys', 'keys', false],
    ['aiweek', 'aiweek', false],
    ['agents', 'keys', false],
    ['speed', 'speed', false],
    ['snippets', 'snippets', false],
    ['history', 'today', false],
    ['settings', 'settings', false],
  ];
  for (const [room, marked, needs] of cases) {
    assert.equal(m.markedItem(room), marked, room);
    assert.equal(m.needsReport(room), needs, room);
  }
});

test('the sidebar counts', () => {
  const counts = { projects: 7, leftovers: 0, keyProjects: 0 };
  const cases = [
    ['today', counts, null],
    ['projects', counts, { n: 7, hot: false }],
    ['projects', { ...counts, projects: 0 }, { n: 0, hot: false }],
    ['projects', { ...counts, projects: null }, null],
    ['speed', counts, null],
    ['speed', { ...counts, leftovers: 2 }, { n: 2, hot: true }],
    ['keys', counts, null],
    ['keys', { ...counts, keyProjects: 1 }, { n: 1, hot: true }],
    ['snippets', { ...counts, leftovers: 3 }, null],
  ];
  for (const [room, c, want] of cases) assert.deepEqual(m.itemCount(room, c), want, `${room} ${JSON.stringify(c)}`);
  const leaks = {
    projects: [
      { name: 'a', findings: [{ severity: 'low' }] },
      { name: 'b', findings: [{ severity: 'low' }, { severity: 'high' }] },
      { name: 'c', findings: [] },
    ],
  };
  assert.deepEqual(m.keyProjects(leaks).map((p) => p.name), ['b']);
  assert.equal(m.keyProjects(null).length, 0);
});

test('folders: ticks in tick order, the roots saved and the scan button', () => {
  const folders = [
    { path: '/h/code', label: '~/code', projects: 5 },
    { path: '/h/work', label: '~/work', projects: 2 },
    { path: '/h/play', label: '~/play', projects: 1 },
  ];
  const all = folders.map((f) => f.path);
  const cases = [
    // [folders, ticked, roots saved, button, disabled]
    [folders, all, [], 'Scan everything', false],
    [folders, ['/h/work'], ['/h/work'], 'Scan 1 folder', false],
    [folders, ['/h/code', '/h/play'], ['/h/code', '/h/play'], 'Scan 2 folders', false],
    [folders, [], [], 'Scan everything', true],
    [[], [], [], 'Scan everything', false],
    [null, [], [], 'Scan everything', true],
  ];
  for (const [fs, ticked, roots, button, disabled] of cases) {
    assert.deepEqual(m.rootsToSave(fs ?? [], ticked), roots, JSON.stringify(ticked));
    assert.equal(m.scanButtonText(fs ?? [], ticked), button, JSON.stringify(ticked));
    assert.equal(m.scanButtonDisabled(fs, ticked), disabled, JSON.stringify(ticked));
  }
  // Unticked and ticked again: it comes last.
  let t = all;
  t = m.toggleTick(t, '/h/code');
  t = m.toggleTick(t, '/h/play');
  t = m.toggleTick(t, '/h/code');
  assert.deepEqual(t, ['/h/work', '/h/code']);
  assert.deepEqual(m.rootsToSave(folders, t), ['/h/work', '/h/code']);

  assert.equal(m.foldersLead(null), 'Looking for project folders…');
  assert.equal(m.foldersLead([]), 'No projects found in your home folder yet. DustPail will look everywhere in it.');
  assert.equal(m.foldersLead(folders), "Found 8 projects in 3 folders. Untick any you'd rather DustPail left alone.");
  assert.equal(m.foldersLead([{ path: '/h/a', label: '~/a', projects: 1 }]), "Found 1 project in 1 folder. Untick any you'd rather DustPail left alone.");
});

const leakProject = (name, { pub = null, high = true, pushed = false } = {}) => ({
  name,
  path: `/h/${name}`,
  public: pub,
  pushed,
  findings: [{ file: '.env', kind: '.env file', severity: high ? 'high' : 'low', in_current_files: true }],
});

test('Today: what needs the user, in order, with its titles', () => {
  const none = { leaks: null, atRisk: 0, memory: null, leftovers: 0 };
  const ids = (f) => m.needsOf(f).map((n) => [n.id, n.tone, n.icon, n.title, n.action]);
  const cases = [
    [none, []],
    [{ ...none, leaks: { projects: [leakProject('quiet', { high: false })] } }, []],
    [
      { ...none, leaks: { projects: [leakProject('a', { pub: true }), leakProject('b', { pub: true }), leakProject('c', { pub: true })] } },
      [['public-keys', 'rose', 'key', 'Keys anyone can read: a, b and 1 more', 'Fix']],
    ],
    [
      { ...none, leaks: { projects: [leakProject('a', { pub: true }), leakProject('b', { pub: true })] } },
      [['public-keys', 'rose', 'key', 'Keys anyone can read: a, b', 'Fix']],
    ],
    [
      { ...none, leaks: { projects: [leakProject('a', { pub: true }), leakProject('b', { pub: false })] } },
      [
        ['public-keys', 'rose', 'key', 'Keys anyone can read: a', 'Fix'],
        ['keys', 'butter', 'key', '1 more project with keys in git history', 'See'],
      ],
    ],
    [
      { ...none, leaks: { projects: [leakProject('a', { pub: false }), leakProject('b', { pub: null })] } },
      [['keys', 'butter', 'key', '2 projects with keys in git history', 'See']],
    ],
    [{ ...none, atRisk: 1 }, [['at-risk', 'rose', 'alert', '1 project only on this computer', 'Back up']]],
    [{ ...none, memory: { level: 'ok', free_percent: 40, swap_used_bytes: 0 } }, []],
    [{ ...none, memory: { level: 'tight', free_percent: 15, swap_used_bytes: 0 } }, [['memory', 'butter', 'speed', 'Memory is getting tight', 'See why']]],
    [{ ...none, memory: { level: 'short', free_percent: 5, swap_used_bytes: 7 * GB } }, [['memory', 'butter', 'speed', 'Your computer is short on memory', 'See why']]],
    [{ ...none, leftovers: 3 }, [['leftovers', 'butter', 'running', '3 leftovers still running', 'Stop…']]],
    [
      { leaks: { projects: [leakProject('a', { pub: true }), leakProject('b')] }, atRisk: 2, memory: { level: 'short', free_percent: 5, swap_used_bytes: 0 }, leftovers: 1 },
      [
        ['public-keys', 'rose', 'key', 'Keys anyone can read: a', 'Fix'],
        ['keys', 'butter', 'key', '1 more project with keys in git history', 'See'],
        ['at-risk', 'rose', 'alert', '2 projects only on this computer', 'Back up'],
        ['memory', 'butter', 'speed', 'Your computer is short on memory', 'See why'],
        ['leftovers', 'butter', 'running', '1 leftover still running', 'Stop…'],
      ],
    ],
  ];
  for (const [facts, want] of cases) assert.deepEqual(ids(facts), want, JSON.stringify(facts));

  // Keys pushed where the visibility couldn't be checked are not called private.
  const keysDetail = (projects) => m.needsOf({ ...none, leaks: { projects } }).find((n) => n.id === 'keys').detail;
  assert.equal(keysDetail([leakProject('a', { pub: false, pushed: true })]), 'Not public, but worth changing before you ever share the repo.');
  assert.equal(keysDetail([leakProject('a', { pub: false, pushed: true }), leakProject('b', { pushed: true })]), "Pushed, and whether the repo is public couldn't be checked. Change them, to be safe.");
  assert.equal(keysDetail([leakProject('a', { pushed: false })]), 'Not public, but worth changing before you ever share the repo.');

  const detail = (memory) => m.needsOf({ ...none, memory })[0].detail;
  assert.equal(detail({ level: 'short', free_percent: 5, swap_used_bytes: 7 * GB }), '7.0 GB moved to disk, which slows every app.');
  assert.equal(detail({ level: 'short', free_percent: 5, swap_used_bytes: 1_000_000_000 }), '1.0 GB moved to disk, which slows every app.');
  assert.equal(detail({ level: 'tight', free_percent: 12, swap_used_bytes: 999_999_999 }), '12% free.');
  const targets = m.needsOf({ leaks: { projects: [leakProject('a', { pub: true }), leakProject('b')] }, atRisk: 1, memory: { level: 'tight', free_percent: 1, swap_used_bytes: 0 }, leftovers: 1 }).map((n) => n.target);
  assert.deepEqual(targets, [{ room: 'keys' }, { room: 'keys' }, { risk: true }, { room: 'speed' }, { room: 'speed' }]);
});

test('Today: the disk bar never draws a negative slice', () => {
  const cases = [
    // [total, free, can go] → [rest, can go, free]
    [[1000, 400, 100], [500, 100, 400]],
    [[1000, 400, 0], [600, 0, 400]],
    [[1000, 400, 900], [0, 600, 400]], // a stale report claims more than is used
    [[1000, 1000, 50], [0, 0, 1000]],
    [[1000, 0, 1000], [0, 1000, 0]],
  ];
  for (const [[total, free, canGo], want] of cases) {
    const bar = m.diskBar({ total, free }, canGo);
    assert.deepEqual([bar.rest, bar.canGo, bar.free], want, JSON.stringify([total, free, canGo]));
  }
  assert.equal(m.percentFull(null), null);
  assert.equal(m.percentFull({ total: 1000, free: 254 }), 75);
  assert.equal(m.percentFull({ total: 0, free: 0 }), null);
});

test('Today: scan again after six hours, never during a scan', () => {
  const at = '2026-12-01T00:00:00Z';
  const t0 = Date.parse(at);
  const cases = [
    [t0 + 21_600_000, false, false],
    [t0 + 21_601_000, false, true],
    [t0 + 21_601_000, true, false],
    [t0, false, false],
  ];
  for (const [now, scanning, want] of cases) assert.equal(m.scanIsOld(at, now, scanning), want, `${now - t0} ${scanning}`);
});

test('Today: the review queue line', () => {
  assert.equal(m.queueNames(['a']), 'a. Finish, snooze or clean up, one at a time.');
  assert.equal(m.queueNames(['a', 'b', 'c']), 'a, b, c. Finish, snooze or clean up, one at a time.');
  assert.equal(m.queueNames(['a', 'b', 'c', 'd', 'e']), 'a, b, c and 2 more. Finish, snooze or clean up, one at a time.');
});

test('a room request is taken once: asked twice before the room could act is one request', async () => {
  const q = await load(`export { ask, take } from './shell/requests';`);
  assert.equal(q.take('new-snippet'), false);
  q.ask('new-snippet');
  q.ask('stop-leftovers');
  q.ask('new-snippet');
  assert.equal(q.take('new-snippet'), true);
  assert.equal(q.take('new-snippet'), false, 'taken once');
  assert.equal(q.take('stop-leftovers'), true, 'the other kind waits for its own room');
  assert.equal(q.take('stop-leftovers'), false);
});

test('a shared record keeps the newest: an older read or one overtaken by a set is dropped', async () => {
  const s = await load(`export { readInto } from './shell/store'; export { signal } from '@preact/signals';`);
  const record = s.signal('first');
  const later = () => {
    let answer;
    const p = new Promise((ok) => (answer = ok));
    return { call: () => p, answer };
  };
  // Two reads: the first answers last and is dropped.
  const a = later();
  const b = later();
  const readA = s.readInto(record, a.call);
  const readB = s.readInto(record, b.call);
  b.answer('b');
  await readB;
  a.answer('a');
  await readA;
  assert.equal(record.value, 'b');
  // A set while a read is on its way wins over the read's answer.
  const c = later();
  const readC = s.readInto(record, c.call);
  record.value = 'set by a room';
  c.answer('c');
  await readC;
  assert.equal(record.value, 'set by a room');
  // A failed read leaves the record and rejects.
  await assert.rejects(s.readInto(record, () => Promise.reject('No answer.')), (e) => e === 'No answer.');
  assert.equal(record.value, 'set by a room');
});
