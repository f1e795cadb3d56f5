// The tray panel in Chromium over the command host, recording every state its disk card passes
// through from the first paint: with one dead project of 1.2 GB that the person protected, the
// panel may only ever say there is nothing big to clean, even while its reads come back one by one.
import assert from 'node:assert/strict';
import { realpathSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { openWindows, openWorld, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { nodeProject } from './support/fixtures.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';

const skip = noDist || noChromium || noBridge || noCmdhost;

// Runs in the page before its own scripts: every change of the disk card's answer (the clean
// button, the calm line, or nothing yet) is written down as it happens, before it is painted.
const RECORDER = `
  window.__states = [];
  const note = () => {
    const card = document.querySelector('.disk-card');
    const answer = card ? card.querySelector('.mb-free, .mb-calm') : null;
    const meter = card ? card.querySelector('.mb-big') : null;
    const state = (meter ? meter.textContent + ' | ' : '') + (answer ? answer.textContent : '');
    if (window.__states.at(-1) !== state) window.__states.push(state);
  };
  new MutationObserver(note).observe(document, { childList: true, subtree: true, characterData: true });
`;

describe('the tray panel and a protected project', { skip }, () => {
  test('never offers to clean what is protected, not even before the protected list has answered', async () => {
    let project;
    const w = await openWorld({
      scan: true,
      build: (world) => {
        project = nodeProject(join(realpathSync(world.home), 'code', 'old-site'), { days: 200, modules: 1_200_000_000 });
      },
    });
    let release = () => {};
    let ui;
    try {
      const kept = await w.host.request('main', 'protect_set', { path: project, on: true });
      assert.equal(kept.ok, true, JSON.stringify(kept));
      // The panel's protected list answers only when the test lets it: its other reads come first.
      const held = new Promise((ok) => (release = ok));
      const request = w.host.request.bind(w.host);
      w.host.request = async (label, cmd, args) => {
        if (label === 'menubar' && cmd === 'protected_list') await held;
        return request(label, cmd, args);
      };
      ui = await openWindows({ host: w.host, labels: ['menubar'], after: RECORDER });
      const page = ui.page;
      await until(() => ['report_get', 'settings_get', 'disk'].every((cmd) => ui.sent(cmd).some((s) => s.reply)));
      await until(() => ui.sent('report_get').filter((s) => s.reply).length === 2);
      // Everything but the protected list has answered, and the page has drawn it.
      await page.waitForSelector('.mb-scanned:has-text("scanned")');
      await shot(page, 'menubar-protected-waiting');
      assert.equal(await page.$('.mb-free'), null, 'no clean is offered while the protected list is out');
      release();
      await page.waitForSelector('.mb-calm');
      assert.equal(await page.$('.mb-free'), null);
      await shot(page, 'menubar-protected');
      const states = await page.evaluate(() => window.__states);
      const offered = states.filter((s) => s.includes('safely'));
      assert.deepEqual(offered, [], `every state: ${JSON.stringify(states)}`);
      assert.match(states.at(-1), /\| Nothing big to clean\. Plenty of room\. For now\.$/, JSON.stringify(states));
      assert.deepEqual(ui.problems, []);
    } finally {
      release();
      await ui?.close();
      await w.close();
    }
  });
});
