// The platform's words: the one table both sides read (core/platform/words.json), the key caps
// built from it, and a walk through every room, sheet and window of the built interface that
// finds no macOS word anywhere a person could read it. The walk also saves a screenshot of each
// place (build/ui-shots/walk-*.png).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { noBridge, noChromium, noCmdhost, noDist, repo } from './support/paths.mjs';
import { PLACES, walkAll } from './support/walk.mjs';

const table = JSON.parse(readFileSync(join(repo, 'core', 'platform', 'words.json'), 'utf8'));
const p = await load(`export * from './lib/platform'; export { OUTSIDE_APP } from './bridge/internals';`);

// What no text on Linux may hold: the macOS key cap, the Mac's names, its file manager and
// settings app, and its package manager.
const MAC_WORDS = /⌘|\bMac\b|macOS|Finder|System Settings|brew/i;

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

// Everything of a page a person reads or hears: the rendered text and the texts of titles,
// placeholders, labels and pictures.
const readable = (page) =>
  page.evaluate(() => {
    const out = [document.title, document.body.innerText];
    for (const e of document.querySelectorAll('[title], [placeholder], [aria-label], [alt], [aria-description]')) {
      for (const a of ['title', 'placeholder', 'aria-label', 'alt', 'aria-description']) {
        const v = e.getAttribute(a);
        if (v) out.push(v);
      }
    }
    return out.join('\n');
  });

// DUSTPAIL_WALK (a regular expression) walks only the places whose names match it.
const only = process.env.DUSTPAIL_WALK ? new RegExp(process.env.DUSTPAIL_WALK, 'i') : null;
const places = only ? PLACES.filter((place) => only.test(place.name)) : PLACES;

const slug = (name) => name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

test('no room, sheet or window says ⌘, Mac, macOS, Finder, System Settings or brew', { skip: noDist || noChromium || noBridge || noCmdhost, timeout: 600_000 }, async () => {
  const seen = [];
  const found = [];
  await walkAll(async (place, page) => {
    seen.push(place.name);
    const text = await readable(page);
    for (const line of text.split('\n')) {
      if (MAC_WORDS.test(line)) found.push(`${place.name}: ${line.trim()}`);
    }
    await shot(page, `walk-${slug(place.name)}`);
  }, places);
  assert.deepEqual(found, []);
  assert.deepEqual(seen, places.map((place) => place.name), 'every place was seen');
});
