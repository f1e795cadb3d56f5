// The panel's and the picker's texts and choices as unit tables.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';
import { GB, MB, finding, proc, project, report } from './support/records.mjs';

const panel = await load(`export * from './views/menubar/panel';`);
const picker = await load(`export * from './views/picker/results';`);
const selectors = await load(`export * from './lib/selectors';`);
const format = await load(`export * from './lib/format';`);

const snippet = (trigger, fields = {}) => ({ trigger, text: `text of ${trigger}`, kind: 'prompt', uses: 0, ...fields });

test('the disk card: percent, free space, the meter and its alarm', () => {
  const rows = [
    // 500 GB with 75 GB free is 85 % full: the default alert's full look.
    [{ total: 500 * GB, free: 75 * GB }, null, { percent: 85, free: '75.0 GB free', fill: 85, alert: 85, full: true }],
    [{ total: 500 * GB, free: 76 * GB }, null, { percent: 85, free: '76.0 GB free', fill: 84.8, alert: 85, full: false }],
    [{ total: 500 * GB, free: 75 * GB }, { disk_alert_percent: 90 }, { percent: 85, free: '75.0 GB free', fill: 85, alert: 90, full: false }],
    [{ total: 0, free: 0 }, null, { percent: 0, free: '0 KB free', fill: 0, alert: 85, full: false }],
  ];
  for (const [disk, settings, want] of rows) assert.deepEqual(panel.diskView(disk, settings), want);
});

test("the clean button: Today's amount, from a gigabyte on", () => {
  const tree = (bytes) => finding({ detector: 'worktree', tier: 'regenerable', bytes, label: 'worktree' });
  const deps = (bytes) => finding({ detector: 'regenerable_dir', tier: 'regenerable', bytes });
  const rows = [
    // Plans Today shows, but under the panel's floor: nothing big to clean.
    [report({ projects: [project({ state: 'dead', findings: [deps(600 * MB)] })] }), null],
    [report({ projects: [project({ state: 'dead', findings: [deps(999_999_999)] })] }), null],
    [report({ projects: [project({ state: 'dead', findings: [deps(GB)] })] }), 'Free 1.0 GB safely'],
    [report({ projects: [project({ findings: [tree(3 * GB)] })] }), 'Free up to 3.0 GB safely'],
    [report({ projects: [project({ state: 'dead', findings: [deps(200 * MB)] })] }), null],
    [report({ projects: [] }), null],
  ];
  for (const [r, want] of rows) {
    assert.equal(panel.freeButton(r), want);
    // The amount is Today's headline whenever the button shows.
    const head = selectors.canGoHeadline(selectors.cleaningPlans(r));
    if (want !== null) assert.ok(want.includes(`${head.upTo ? 'up to ' : ''}${format.sizeText(head.bytes)} safely`), want);
  }
  // Two plans under a gigabyte each add up past it.
  const cache = finding({ detector: 'global', tier: 'redownloadable', label: 'npm cache', bytes: 500 * MB, cleaner: 'npm' });
  const both = report({ projects: [project({ state: 'dead', findings: [deps(500 * MB)] })], global_findings: [cache] });
  assert.equal(panel.freeButton(both), 'Free 1.0 GB safely');
  // A protected project counts for nothing, as in the clean itself.
  const kept = project({ state: 'dead', findings: [deps(2 * GB)] });
  const other = project({ state: 'dead', findings: [deps(GB)] });
  assert.equal(panel.freeButton(report({ projects: [kept, other] }), [kept.path]), 'Free 1.0 GB safely');
  assert.equal(panel.freeButton(report({ projects: [kept] }), [kept.path]), null);
  assert.equal(panel.NOTHING_BIG, 'Nothing big to clean. Plenty of room. For now.');
});

test('before the caches are checked the button counts none of them', () => {
  const deps = (bytes) => finding({ detector: 'regenerable_dir', tier: 'regenerable', bytes });
  const npm = finding({ detector: 'global', tier: 'redownloadable', label: 'npm cache', bytes: 2 * GB, cleaner: 'npm' });
  const docker = finding({ detector: 'global', tier: 'redownloadable', label: 'Docker', bytes: 3 * GB });
  const r = report({ projects: [project({ state: 'dead', findings: [deps(1500 * MB)] })], global_findings: [npm, docker] });
  assert.equal(panel.freeButton(r), 'Free 3.5 GB safely');
  assert.equal(panel.freeButton(panel.uncheckedCaches(r)), 'Free 1.5 GB safely');
  assert.equal(panel.freeButton(panel.uncheckedCaches(report({ global_findings: [npm] }))), null);
  // A reason already given stays; the report itself is left as it was.
  const blocked = { ...npm, cannot_clear: "npm isn't installed" };
  assert.equal(panel.uncheckedCaches(report({ global_findings: [blocked] })).global_findings[0].cannot_clear, "npm isn't installed");
  assert.equal(npm.cannot_clear, undefined);
});

test('port rows: the kept duplicate, then the first dev servers, three at most', () => {
  const dup = (uptime, port) =>
    proc({ project_id: 'a', project_name: 'alpha', command: `vite --port ${port}`, uptime_secs: uptime, ports: [port] });
  const others = [3001, 3002, 3003, 3004].map((port) => proc({ project_name: `p${port}`, cwd: `/p/${port}`, ports: [port] }));
  const rows = panel.portRows([dup(500, 5173), dup(20, 5174), ...others]);
  assert.deepEqual(rows.map((p) => p.ports[0]), [5174, 3001, 3002]);
  // Servers that listen on nothing don't count.
  assert.deepEqual(panel.portRows([proc({ ports: [] }), proc({ cwd: '/x', ports: [8080] })]).map((p) => p.ports[0]), [8080]);
});

test('counted lines and the scan line', () => {
  assert.equal(panel.leftoverText(1), '1 leftover you could stop');
  assert.equal(panel.leftoverText(3), '3 leftovers you could stop');
  assert.equal(panel.onlyHereText(2), '2 projects only on this computer.');
  assert.equal(panel.scannedText(null), 'not scanned yet');
  const now = Date.parse('2026-03-01T12:00:00Z');
  assert.equal(panel.scannedText(report({ scanned_at: '2026-03-01T11:00:00Z' }), now), 'scanned 1 h ago');
});

test('top snippets: most used first, ties by trigger, six at most; chip texts', () => {
  const list = [snippet(';b', { uses: 2 }), snippet(';a', { uses: 2 }), snippet(';z', { uses: 9 }), ...[1, 2, 3, 4, 5].map((n) => snippet(`;s${n}`))];
  assert.deepEqual(panel.topSnippets(list).map((s) => s.trigger), [';z', ';a', ';b', ';s1', ';s2', ';s3']);
  const tada = snippet(':tada', { kind: 'emoji', text: '🎉' });
  assert.equal(panel.chipText(tada, ';', null), '🎉 ;tada');
  assert.equal(panel.chipText(snippet(';fix'), '>', null), '>fix');
  assert.equal(panel.chipText(snippet(';fix'), '>', ';fix'), 'Copied');
});

test('picker results: titles with the prefix, 8 snippets then 12 emoji', () => {
  const tada = snippet(':tada', { kind: 'emoji', text: '🎉' });
  assert.deepEqual(picker.snippetResult(snippet(';review'), '>'), {
    key: 's;review', kind: 'snippet', value: ';review', title: '>review', subtitle: 'text of ;review', copy: 'text of ;review',
  });
  assert.deepEqual(picker.snippetResult(tada, '>'), {
    key: 's:tada', kind: 'snippet', value: ':tada', title: '🎉  >tada', subtitle: null, copy: '🎉',
  });
  assert.deepEqual(picker.emojiResult({ emoji: '🔥', label: 'fire', code: 'fire' }), {
    key: 'e🔥fire', kind: 'emoji', value: '🔥', title: '🔥  :fire:', subtitle: 'fire', copy: '🔥',
  });
  const many = Array.from({ length: 10 }, (_, i) => snippet(`;s${i}`));
  const hits = Array.from({ length: 15 }, (_, i) => ({ emoji: `e${i}`, label: `l${i}`, code: `c${i}` }));
  const list = picker.pickerResults(many, hits, ';');
  assert.equal(list.filter((r) => r.kind === 'snippet').length, 8);
  assert.equal(list.filter((r) => r.kind === 'emoji').length, 12);
});

test('picker rules: emoji from two characters, the prefix, arrows without wrapping', () => {
  for (const [q, want] of [['', false], ['t', false], [' t ', false], ['ta', true], ['🎉🎉', true]]) assert.equal(picker.searchesEmoji(q), want, q);
  assert.equal(picker.prefixOf(''), ';');
  assert.equal(picker.prefixOf(null), ';');
  assert.equal(picker.prefixOf('>'), '>');
  assert.equal(picker.moved(0, -1, 3), 0);
  assert.equal(picker.moved(2, 1, 3), 2);
  assert.equal(picker.moved(1, 1, 3), 2);
  assert.equal(picker.moved(0, 1, 0), 0);
});
