// What can go, as Today and the Projects screen say it, in Chromium over the command host, when
// the dead projects hold less than Today's headline counts: one dead project of 200 MB and one
// in use.
import assert from 'node:assert/strict';
import { realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { load } from './support/bundle.mjs';
import { openWindows, openWorld, text, texts, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { nodeProject } from './support/fixtures.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';

const { sizeText } = await load(`export { sizeText } from './lib/format';`);

const skip = noDist || noChromium || noBridge || noCmdhost;

describe('a small dead project on Today and in Projects', { skip }, () => {
  let w;
  let ui;
  before(async () => {
    w = await openWorld({
      scan: true,
      // Of the editors only the terminal is installed.
      args: () => ['--missing-apps', 'cursor.desktop,code.desktop'],
      build: (world) => {
        const code = join(realpathSync(world.home), 'code');
        nodeProject(join(code, 'old-game'), { days: 90, modules: 200_000_000, subject: 'Last level' });
        nodeProject(join(code, 'shop'), { days: 2, subject: 'Checkout page' });
      },
    });
    ui = await openWindows({ host: w.host });
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('Today lists what a clean of the dead project frees, as Projects offers it', async () => {
    const { page } = ui;
    await page.locator('.today-band h1').waitFor();
    await page.locator('.disk').waitFor();
    const report = (await w.host.request('main', 'report_get')).value;
    const dead = sizeText(report.projects.find((p) => p.name === 'old-game').findings[0].bytes);
    // Too small for the headline, but never "nothing".
    assert.equal(await text(page, '.can-go-line'), 'Nothing big to clean right now.');
    assert.match(await text(page, '.disk-legend'), new RegExp(`Can go ${dead} `));
    assert.equal(await page.getByText('Suspiciously tidy').count(), 0);
    assert.equal(await text(page, '.small-plans'), 'Nothing big to clean. Smaller things that can go:');
    const sticker = page.locator('.sticker');
    assert.equal(await sticker.count(), 1);
    assert.equal(await sticker.getAttribute('data-plan'), 'dead');
    assert.equal(await text(page, '.sticker-size'), dead);
    assert.equal(await sticker.getByRole('button').getAttribute('class'), 'btn small');
    await shot(page, 'today-small-plans');
    await sticker.getByRole('button', { name: 'Review' }).click();
    await page.locator('.scrim').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.scrim').waitFor({ state: 'detached' });

    await page.click('.side-item[data-room="projects"]');
    await page.waitForSelector('.ptable');
    assert.deepEqual(await texts(page, '.room-actions .btn.primary'), [`Free ${dead} in dead projects…`]);
    // The inspector offers the editors installed here.
    await page.click('.ptable tbody tr:has-text("old-game") .prow');
    await page.locator('aside[aria-label="old-game details"]').waitFor();
    // Its one commit is one commit.
    await shot(page, 'inspector-one-commit');
    assert.equal(await text(page, 'aside .bars-caption'), '1 commit in 1 active week');
    assert.deepEqual(await texts(page, 'aside .insp-row:first-of-type .btn'), ['Terminal']);
    assert.deepEqual(ui.problems, []);
  });

  test('Space → Sleeping with no sleeping project says there is nothing to free and offers nothing to tick', async () => {
    const { page } = ui;
    const opened = await w.host.request('menubar', 'open_room', { room: 'space' });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await page.waitForSelector('.space-room');
    await page.click('.space-nav .switch button:has-text("Sleeping projects")');
    await page.waitForSelector('.space-room.space-sleeping');
    await shot(page, 'space-sleeping-empty');
    assert.equal(await text(page, '.room-head h1'), 'Nothing to free in projects you paused.');
    assert.equal(await page.locator('.room-head button', { hasText: 'Tick all' }).count(), 0);
    assert.equal(await page.locator('.room-head .btn.primary').count(), 0);
    assert.equal(await text(page, '.space-sleeping p.dim'), 'No sleeping projects with anything to free.');
    assert.deepEqual(ui.problems, []);
  });

  test("the panel's first open shows the saved scan at once, while the caches are still being checked", async () => {
    // The report whose caches' tools are asked is held back for the panel until the test lets
    // it go; the saved one answers as it comes.
    let release;
    const held = new Promise((ok) => (release = ok));
    const request = w.host.request.bind(w.host);
    w.host.request = async (label, cmd, args) => {
      if (label === 'menubar' && cmd === 'report_get' && !args?.saved) await held;
      return request(label, cmd, args);
    };
    const panel = await openWindows({ host: w.host, labels: ['menubar'] });
    try {
      const page = panel.page;
      await page.waitForSelector('.mb-scanned:has-text("scanned")');
      assert.match(await text(page, '.mb-scanned'), /^scanned (just now|\d+ min ago)$/);
      await page.waitForSelector('.mb-calm');
      // 200 MB can go: too little for the panel's button.
      assert.equal(await text(page, '.mb-calm'), 'Nothing big to clean. Plenty of room. For now.');
      assert.equal(panel.sent('report_get').filter((s) => !s.args.saved && s.reply).length, 0, 'the checked report is still out');
      await shot(page, 'menubar-saved-scan');
      release();
      await until(() => panel.sent('report_get').some((s) => !s.args.saved && s.reply));
      assert.equal(await text(page, '.mb-calm'), 'Nothing big to clean. Plenty of room. For now.');
      assert.deepEqual(panel.problems, []);
    } finally {
      release();
      await panel.close();
    }
  });
});
