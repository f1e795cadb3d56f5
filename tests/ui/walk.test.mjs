// One walk through every room, sheet and window of the built interface (support/walk.mjs), in
// Chromium over cmdhost on real fixtures, checking each place as a person meets it: no text
// holds a macOS word, and axe-core finds no serious or critical violation. Each place is saved
// as build/ui-shots/walk-<place>.png. DUSTPAIL_WALK (a regular expression) walks only the
// places whose names match it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { calm } from './support/app.mjs';
import { violations } from './support/axe.mjs';
import { shot } from './support/browser.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';
import { PLACES, walkAll } from './support/walk.mjs';
import { macWords } from './support/words.mjs';

const only = process.env.DUSTPAIL_WALK ? new RegExp(process.env.DUSTPAIL_WALK, 'i') : null;
const places = only ? PLACES.filter((place) => only.test(place.name)) : PLACES;

const slug = (name) => name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

// What a place must show besides what every place must.
const ALSO = {
  // The first run starts as a main landmark with the focus on its one button.
  'first run: welcome': async (page) => {
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Let's look");
    assert.equal(await page.locator('main').count(), 1);
  },
};

// The walk opens every place in turn: on a machine loaded far beyond its cores it took over
// twelve minutes, so it has the whole half hour a test file gets (scripts/test).
test(
  'every room, sheet and window: no ⌘, Mac, macOS, Finder, Terminal, System Settings, brew, simulators or X, and no serious or critical accessibility violation',
  { skip: noDist || noChromium || noBridge || noCmdhost, timeout: 1_800_000 },
  async () => {
    const seen = [];
    const words = [];
    const access = [];
    await walkAll(async (place, page) => {
      seen.push(place.name);
      await ALSO[place.name]?.(page);
      for (const line of await macWords(page)) words.push(`${place.name}: ${line}`);
      // A toast passes; the place is checked and saved as it then stands.
      await calm(page).catch(() => {});
      for (const v of await violations(page)) access.push(`${place.name}: ${v}`);
      await shot(page, `walk-${slug(place.name)}`);
    }, places);
    assert.deepEqual(words, []);
    assert.deepEqual(access, []);
    assert.deepEqual(seen, places.map((place) => place.name), 'every place was seen');
  },
);
