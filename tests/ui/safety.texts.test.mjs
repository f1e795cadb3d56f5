// The Safety room's and its sheets' texts: check rows, the header, card signatures and
// ticks, visibility, provider links, and the agent-undo change tags and windows.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';

const s = await load(`export * from './rooms/safety/rows'; export * from './lib/keyPages';`);
const u = await load(`export * from './sheets/agent-undo/texts';`);
const b = await load(`export * from './sheets/backup/texts'; export { CommandError } from './lib/errors';`);

const finding = (kind, file, severity = 'high') => ({ kind, file, severity, in_current_files: true });
const project = (path, fields = {}) => ({ name: path, path, public: null, pushed: true, findings: [finding('OpenAI key', 'a.js')], ...fields });
const report = (projects, sigs = {}) => ({ at: '2026-01-02T03:04:05Z', checked: 3, projects, skipped: [], sigs });
const input = (fields) => ({ report: null, ticks: {}, hasScan: true, onlyHere: 0, agents: null, guard: null, ...fields });

test('the keys row by report, ticks and visibility', () => {
  const pub = project('/p', { public: true });
  const priv = project('/q', { public: false });
  const r = report([pub, priv], { '/p': 'S1', '/q': 'S2' });
  const cases = [
    [input({}), ['butter', 'Keys in git: not checked yet', 'Check']],
    [input({ hasScan: false }), ['butter', 'Keys in git: not checked yet', undefined]],
    [input({ report: report([project('/t', { findings: [finding('Stripe test key', 'x', 'low')] })]) }), ['mint', 'No leaked keys', undefined]],
    [input({ report: r }), ['rose', 'Keys in git: 2 projects, 1 public', 'Fix']],
    [input({ report: r, ticks: { '/p': s.cardSignature(r, pub) } }), ['butter', 'Keys in git: 1 project', 'Fix']],
    [input({ report: r, ticks: { '/p': s.cardSignature(r, pub), '/q': s.cardSignature(r, priv) } }), ['butter', 'Keys changed; history still to clean', 'See']],
    // A new commit (another history signature) clears the tick.
    [input({ report: report([pub], { '/p': 'S9' }), ticks: { '/p': s.cardSignature(r, pub) } }), ['rose', 'Keys in git: 1 project, 1 public', 'Fix']],
  ];
  for (const [i, want] of cases) {
    const row = s.checkRows(i)[0];
    assert.deepEqual([row.tone, row.title, row.action?.label], want);
  }
});

test("the keys row never calls a pushed repo private when its visibility couldn't be checked", () => {
  const unknown = "Pushed, and whether the repo is public couldn't be checked. Change them, to be safe.";
  const cases = [
    // Offline, or no signed-in gh: pushed, visibility unknown. The card says it left this computer.
    [[project('/u')], unknown],
    [[project('/u'), project('/q', { public: false })], unknown],
    [[project('/q', { public: false })], 'Not public, but worth changing.'],
    [[project('/n', { pushed: false, remote: null })], 'Not public, but worth changing.'],
    [[project('/u'), project('/p', { public: true })], 'Public keys get found by bots within minutes.'],
  ];
  for (const [projects, want] of cases) assert.equal(s.checkRows(input({ report: report(projects) }))[0].detail, want, JSON.stringify(projects));
  assert.equal(s.visibility(project('/u')).line, 'It left this computer. Change the keys, to be safe.');
});

test('a leak card never says the keys left this computer when the only remote is a folder on it', () => {
  const remote = (host, owner = null, repo = null) => ({ host, owner, repo });
  const cases = [
    [project('/l', { remote: remote('local') }), ['Pushed to a local folder', 'butter', 'Its remote is a folder on this computer. Change the keys, to be safe.']],
    [project('/u', { remote: remote('unknown') }), ['Pushed to a remote', 'butter', 'Change the keys, to be safe.']],
    [project('/g', { remote: remote('gitlab.com', 'me', 'app') }), ['Pushed to gitlab.com', 'butter', 'It left this computer. Change the keys, to be safe.']],
    [project('/x', { remote: null }), ['Pushed to a remote', 'butter', 'It left this computer. Change the keys, to be safe.']],
    [project('/n', { pushed: false, remote: null }), ['Only on this computer', 'calm', 'Never pushed, so nobody else has it. Take it out of the history before the first push.']],
  ];
  for (const [p, want] of cases) {
    const v = s.visibility(p);
    assert.deepEqual([v.label, v.tone, v.line], want, p.path);
  }
});

test('card signature, header and provider links', () => {
  const p = project('/p', { findings: [finding('OpenAI key', 'b.js'), finding('Anthropic key', 'a.js')] });
  assert.equal(s.cardSignature(report([p], { '/p': 'SIG' }), p), 'SIG#Anthropic key|a.js,OpenAI key|b.js');
  assert.deepEqual(s.keyPagesFor(['OpenAI key', 'Anthropic key']).map((k) => k.provider), ['OpenAI', 'Anthropic']);
  assert.deepEqual(s.keyPagesFor(['Stripe live key', 'Stripe test key']).map((k) => k.provider), ['Stripe']);
  assert.deepEqual(s.keyPagesFor(['Private key']), []);
  assert.equal(s.KEY_PAGES.length, 9);
  assert.ok(s.KEY_PAGES.every((k) => k.url.startsWith('https://')));
  const rows = (tones) => tones.map((tone) => ({ tone }));
  assert.deepEqual(
    [s.header(rows(['mint', 'mint']), null), s.header(rows(['butter', 'mint']), null), s.header(rows(['rose', 'butter']), null)].map((h) => [h.band, h.title]),
    [['mint', "You're safe."], ['butter', '1 thing worth a look.'], ['rose', "2 things to fix. One can't wait."]],
  );
});

test('visibility, progress, not checked and the guard texts', () => {
  const remote = { host: 'github.com', owner: 'octo', repo: 'shop' };
  assert.deepEqual(
    [
      project('/a', { public: true, remote }),
      project('/b', { public: false, remote }),
      project('/c', { remote: { host: 'gitlab.com', owner: null, repo: null } }),
      project('/d', { pushed: false, remote: null }),
    ].map((p) => [s.visibility(p).label, s.visibility(p).tone]),
    [['Public on GitHub', 'rose'], ['Private on GitHub', 'butter'], ['Pushed to gitlab.com', 'butter'], ['Only on this computer', 'calm']],
  );
  assert.match(s.visibility(project('/a', { public: true, remote })).line, /at github\.com\/octo\/shop\./);
  assert.equal(s.progressLine(0, 0, ''), 'Starting…');
  assert.equal(s.progressLine(2, 5, 'shop'), '2 of 5 · shop');
  const skipped = Array.from({ length: 7 }, (_, i) => [`p${i}`, 'too big']);
  assert.equal(s.notChecked(skipped), 'Not checked: p0 (too big), p1 (too big), p2 (too big), p3 (too big), p4 (too big) and 2 more.');
  assert.equal(s.guardStopped({ blocked: 1, last: ['2026-01-01 10:00', 'shop', 'msg'] }), 'Stopped 1 commit so far. Latest: shop, 2026-01-01 10:00.');
  assert.equal(s.readTicks({ getItem: () => 'not json' }).constructor, Object);
});

test('agent undo: change tags, commits without a base, windows', () => {
  const tags = ['?? new.txt', ' D gone.txt', 'R  old -> new', 'A  added.txt', ' M changed.txt'].map((l) => [u.changeTag(l).tag, u.changeTag(l).path]);
  assert.deepEqual(tags, [['new', 'new.txt'], ['deleted', 'gone.txt'], ['renamed', 'old -> new'], ['new', 'added.txt'], ['changed', 'changed.txt']]);
  const plan = { base: null, commits: [{ sha: 'a', subject: 's', at: 0 }], branch: 'main', change_count: 3 };
  assert.deepEqual(u.goingBack(plan), []);
  assert.equal(u.changesBox(plan), "3 uncommitted changes, all of them, not only the agent's (they go into git's stash)");
  assert.equal(u.minutesToday(new Date(2026, 0, 2, 0, 1, 30)), 5);
  assert.equal(u.minutesToday(new Date(2026, 0, 2, 10, 0, 1)), 601);
  assert.deepEqual(u.WINDOWS.map((w) => w.label), ['Last hour', 'Last 2 hours', 'Today']);
});

test('backup: uncommitted note, and a declined run previews again', () => {
  assert.equal(b.uncommittedNote(3), "3 changes you haven't committed stay on this computer only. Commit them first to include them.");
  assert.equal(b.uncommittedNote(0), null);
  assert.equal(b.afterBackupFailure("GitHub didn't answer. Nothing was uploaded."), 'error');
  // By the kind the app names, whatever the sentence: a sentence alone is never read for one.
  assert.equal(b.afterBackupFailure('Cancelled. Nothing was uploaded.'), 'error');
  assert.equal(b.afterBackupFailure(new b.CommandError('You said no.', 'cancelled')), 'again-quietly');
  assert.equal(b.afterBackupFailure(new b.CommandError('Cancelled, but busy.', 'busy')), 'error');
});
