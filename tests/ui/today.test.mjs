// What can go, as Today and the Projects screen say it, in Chromium over the command host, when
// the dead projects hold less than Today's headline counts: one dead project of 200 MB and one
// in use.
import assert from 'node:assert/strict';
import { realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { load } from './support/bundle.mjs';
import { openWindows, openWorld, text, texts } from './support/app.mjs';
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
    assert.deepEqual(await texts(page, 'aside .insp-row:first-of-type .btn'), ['Terminal']);
    assert.deepEqual(ui.problems, []);
  });

});
