// Emoji as a person sees them: drawn from the colour emoji font that scripts/setup installs
// (Debian's Noto Color Emoji), in the emoji book, the snippet chips, Settings' skin tones and
// the picker. Without that font each of them is an empty box; with the system's sans face
// ahead of it, the smileys are black and white. Screenshots: build/ui-shots/emoji-book.png,
// settings-skin-tones.png, picker-emoji.png.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { fontsOf, shot } from './support/browser.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';
import { openWalk } from './support/walk.mjs';

const skip = noDist || noChromium || noBridge || noCmdhost;
const EMOJI = 'Noto Color Emoji';

// The elements whose text isn't drawn from the emoji font alone (`alone`), or, for text with
// words in it, isn't drawn from the page's own faces and the emoji font with the emoji font
// among them.
async function notInColour(page, selector, { alone = true } = {}) {
  const drawn = await fontsOf(page, selector);
  assert.ok(drawn.length > 0, selector);
  return drawn.filter(({ fonts }) =>
    alone ? fonts.join() !== EMOJI : !fonts.includes(EMOJI) || fonts.some((f) => f !== EMOJI && f !== 'web'),
  );
}

describe('emoji in colour', { skip }, () => {
  let w;
  before(async () => {
    w = await openWalk('app');
  });
  after(async () => {
    await w?.close();
  });

  test('the emoji book and the snippet chips', async () => {
    const page = w.main;
    await w.host.request('main', 'open_room', { room: 'snippets' });
    await page.click('.snippets-toolbar .switch button:has-text("Emoji")');
    await page.waitForSelector('.emoji-book .emoji-cell');
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(await notInColour(page, '.emoji-cell'), []);
    assert.deepEqual(await notInColour(page, '.emoji-preview .emoji-huge'), []);
    assert.deepEqual(await notInColour(page, '.emoji-chips .emoji-chip', { alone: false }), []);
    await shot(page, 'emoji-book');
  });

  test("Settings' six skin tones", async () => {
    const page = w.main;
    await w.host.request('main', 'open_room', { room: 'settings' });
    await page.waitForSelector('.set-tones button');
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.locator('.set-tones button').count(), 6);
    assert.deepEqual(await notInColour(page, '.set-tones button'), []);
    await page.locator('.set-tones').evaluate((e) => e.scrollIntoView({ block: 'center' }));
    await shot(page, 'settings-skin-tones');
  });

  test("the picker's emoji, smileys too", async () => {
    const page = w.pages.picker;
    await page.fill('.picker-search input', 'tongue');
    await page.waitForSelector('.picker-head:has-text("Emoji")');
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(await notInColour(page, '.picker-row .picker-title', { alone: false }), []);
    await shot(page, 'picker-emoji');
    assert.deepEqual(w.problems, []);
  });
});
