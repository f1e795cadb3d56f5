// The platform's words: the one table both sides read (core/platform/words.json) and the key
// caps built from it. That no room, sheet or window shows a macOS word is walk.test.mjs's.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';
import { repo } from './support/paths.mjs';
import { MAC_WORDS } from './support/words.mjs';

const table = JSON.parse(readFileSync(join(repo, 'core', 'platform', 'words.json'), 'utf8'));
const p = await load(`export * from './lib/platform'; export { OUTSIDE_APP } from './bridge/internals';`);

test('every row of the table has both columns; only the Linux one may leave a text out', () => {
  assert.ok(Object.keys(table).length > 0);
  for (const [name, row] of Object.entries(table)) {
    assert.deepEqual(Object.keys(row).sort(), ['linux', 'macos'], name);
    assert.equal(typeof row.macos, 'string', name);
    assert.ok(row.linux === null || typeof row.linux === 'string', name);
    if (typeof row.linux === 'string') assert.doesNotMatch(row.linux, MAC_WORDS, name);
  }
  // The interface reads the Linux column.
  assert.deepEqual(p.WORDS, Object.fromEntries(Object.entries(table).map(([k, v]) => [k, v.linux])));
});

test('key caps: Ctrl and Alt joined with "+", one cap each', () => {
  const cases = [
    [['command'], 'K', 'Ctrl+K', ['Ctrl', 'K']],
    [['command'], 'V', 'Ctrl+V', ['Ctrl', 'V']],
    [['command'], '↵', 'Ctrl+↵', ['Ctrl', '↵']],
    [['shift'], 'S', 'Shift+S', ['Shift', 'S']],
    [['option'], 'Space', 'Alt+Space', ['Alt', 'Space']],
    [['shift', 'option'], 'Space', 'Shift+Alt+Space', ['Shift', 'Alt', 'Space']],
    [['control', 'option'], 'Space', 'Ctrl+Alt+Space', ['Ctrl', 'Alt', 'Space']],
  ];
  for (const [mods, key, label, caps] of cases) {
    assert.equal(p.keys(mods, key), label);
    assert.deepEqual(p.keyCapsOf(label), caps);
  }
  assert.equal(p.commandKeys('K'), 'Ctrl+K');
});

test("the bridge script's sentence for a page outside the app is the interface's", () => {
  assert.equal(p.OUTSIDE_APP, 'DustPail must run as the desktop app.');
  const bridge = readFileSync(join(repo, 'app', 'host', 'bridge.js'), 'utf8');
  assert.ok(bridge.includes(`var OUTSIDE = ${JSON.stringify(p.OUTSIDE_APP)};`));
});

// The expander knows a password field only when its app says so on the accessibility bus;
// a terminal's sudo prompt says nothing. Every text that speaks of password fields says so,
// and the macOS column keeps the words written for secure input.
test("the expander's password texts promise only what this system gives", async () => {
  const t = await load(`export { EXPAND } from './rooms/settings/rows'; export { CHANGELOG } from './onboarding/changelog';`);
  const news = t.CHANGELOG.flatMap((r) => r.items).filter((item) => /password field/i.test(item));
  assert.ok(news.length > 0);
  for (const text of [t.EXPAND.on, ...news]) {
    assert.match(text, /password fields? that (its app reports|apps report) on the accessibility bus/, text);
    assert.match(text, /Password prompts in terminals, and in apps that report nothing there, aren't recognised/, text);
  }
  assert.equal(table.expander_on.macos, 'On. Works in every app except password fields and the ones you skip.');
  assert.equal(table.password_news.macos, "Typing shortcuts never type into a password field, even in apps that don't lock theirs.");
  assert.equal(table.secure_caveat.macos, '');
});

// Chromium and the apps built on it report nothing on the accessibility bus unless started to:
// the expander leaves them alone until they do, and Settings says how to have them report, what
// that changes and when it takes effect.
test('Settings tells how to have the apps built on Chromium report their fields', async () => {
  const t = await load(`export { SEE_LINES } from './rooms/settings/rows';`);
  const note = t.SEE_LINES.find((l) => l.includes('Chromium'));
  assert.ok(note, t.SEE_LINES.join('\n'));
  assert.ok(note.includes('ACCESSIBILITY_ENABLED=1 chromium --force-renderer-accessibility'), note);
  assert.match(note, /shortcuts stay off in them/);
  assert.match(note, /screen readers and DustPail see its fields/);
  assert.match(note, /takes effect the next time the app starts/);
  assert.equal(table.quiet_apps.macos, '');
});
