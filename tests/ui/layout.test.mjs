// How the screens lay out where a person noticed them go wrong, at the app's usual size and at
// a small window (980 × 660): a toast never over a sheet's buttons, one line where one line is
// meant, no empty gap or empty frame, the running list's count said once.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openApp } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { proc } from './support/records.mjs';

const speed = await load(`export * from './rooms/speed/rows';`);

const SIZES = [
  [1240, 820],
  [980, 660],
];

let app;
let page;
before(async () => {
  app = await openApp();
  page = app.page;
  // A search key, so the Snippets header shows its key caps.
  const saved = await app.host.request('main', 'settings_save', { patch: { picker_shortcut: 'ctrl+alt+space' } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await page.reload();
  await page.waitForSelector('nav.sidebar');
});
after(async () => app?.close());

const room = async (id, ready) => {
  await app.host.request('main', 'open_room', { room: id });
  await page.waitForSelector(ready);
};
const box = (selector) => page.locator(selector).first().boundingBox();
// How many lines an element's text takes.
const lines = (selector) =>
  page.$eval(selector, (e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)));
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('"Everything running" says its count once', () => {
  const list = [proc({ pid: 1, rss_bytes: 1_000_000_000 }), proc({ pid: 2, rss_bytes: 500_000_000 })];
  assert.equal(speed.runningSummary(list), 'Everything running: 2 things, 1.5 GB');
  assert.equal(speed.runningHead(list), null);
  assert.equal(speed.runningHead([]), 'Nothing running');
  assert.equal(speed.runningSummary(null), 'Everything running …');
});

for (const [width, height] of SIZES) {
  const at = `${width}x${height}`;

  test(`${at}: "Find anything" on one line`, async () => {
    await page.setViewportSize({ width, height });
    await room('today', '.today-band');
    assert.equal(await lines('.find > span:not(.kbd)'), 1);
    const text = await box('.find > span:not(.kbd)');
    const caps = await box('.find .kbd');
    assert.ok(text.x + text.width <= caps.x, 'the words end before the key caps');
  });

  test(`${at}: the toast of "Copy image" leaves the share sheet's buttons free`, async () => {
    await page.setViewportSize({ width, height });
    await room('projects', '.ptable');
    await page.keyboard.press('Control+k');
    await page.fill('.palette input', 'Share my graveyard');
    await page.locator('.palette-item[data-id="act-share"][aria-selected="true"]').waitFor();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.sheet .share-preview img');
    await page.click('.sheet .btn:has-text("Copy image")');
    await page.waitForSelector('.toast:has-text("Image copied.")');
    const toast = await box('.toast');
    for (const button of await page.locator('.sheet .sheet-foot .btn').all()) {
      assert.ok(!overlap(toast, await button.boundingBox()), `the toast covers "${await button.innerText()}"`);
    }
    await shot(page, `layout-${at}-share-toast`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
    // The toast goes by itself: waited out, it neither shows in the next room's screenshot nor
    // stands for the next copy's.
    await page.waitForSelector('.toast', { state: 'detached' });
  });

  test(`${at}: the weekly review's side list keeps each project on one line`, async () => {
    await page.setViewportSize({ width, height });
    await room('review', '.review-side-row');
    const rows = await page.$$eval('.review-side-row', (els) => els.map((e) => [e.textContent, e.getBoundingClientRect().height]));
    const one = await page.$eval('.review-side-name', (e) => parseFloat(getComputedStyle(e).lineHeight));
    for (const [name, high] of rows) assert.ok(high < 1.6 * one, `"${name}" takes ${high}px`);
    await shot(page, `layout-${at}-review`);
  });

  test(`${at}: the Snippets header's key caps stay together, the kind switch is as wide as its buttons`, async () => {
    await page.setViewportSize({ width, height });
    await room('snippets', '.snippets-room .prompt-card');
    // At every width between here and 200 px narrower the caps share one line.
    for (let w = width; w >= width - 200; w -= 8) {
      await page.setViewportSize({ width: w, height });
      const tops = await page.$$eval('.snip-head-text .kbd', (els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
      assert.ok(tops.length >= 3 && new Set(tops).size === 1, `at ${w} px the caps sit at ${tops}`);
    }
    await page.setViewportSize({ width, height });
    await page.click('.room-actions .btn:has-text("New snippet")');
    await page.waitForSelector('.sheet .snippet-editor');
    const frame = await box('.snippet-editor > .switch');
    const buttons = await page.$$eval('.snippet-editor > .switch button', (els) => els.reduce((a, e) => a + e.getBoundingClientRect().width, 0));
    assert.ok(frame.width <= buttons + 8, `the switch is ${frame.width}px around ${buttons}px of buttons`);
    await shot(page, `layout-${at}-new-snippet`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
  });

  test(`${at}: an emoji search that none of your shortcuts match leaves no empty gap`, async () => {
    await page.setViewportSize({ width, height });
    await room('snippets', '.snippets-room .prompt-card');
    await page.click('.snippets-toolbar .switch button:has-text("Emoji")');
    // Emoji named "tree" exist; none of the starter shortcuts is one.
    await page.fill('.snippets-toolbar input', 'tree');
    await page.waitForSelector('.emoji-book .emoji-cell');
    const explain = await box('.emoji-explain');
    const book = await box('.emoji-book');
    const gap = book.y - (explain.y + explain.height);
    await shot(page, `layout-${at}-emoji-search`);
    assert.ok(gap <= 40, `${gap}px between the explanations and the book`);
    await page.fill('.snippets-toolbar input', '');
    await page.click('.snippets-toolbar .switch button:has-text("Prompts")');
  });

  test(`${at}: "Reset settings…" reads as a button, as outlined as its neighbours`, async () => {
    await page.setViewportSize({ width, height });
    await room('settings', '.settings-room');
    const reset = page.getByRole('button', { name: 'Reset settings…' });
    await reset.scrollIntoViewIfNeeded();
    const border = (l) => l.evaluate((e) => getComputedStyle(e).borderTopColor);
    assert.equal(await border(reset), await border(page.getByRole('button', { name: 'Show data folder' })));
    await shot(page, `layout-${at}-settings-about`);
  });
}

test('nothing went wrong on the page', () => assert.deepEqual(app.problems, []));
