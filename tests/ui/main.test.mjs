// The main window in Chromium over the command host, on real projects on disk: the
// first run, Today, the sidebar and rooms, What's new, a scan started from the
// interface, and the page opened outside the app. Screenshots go to build/ui-shots.
import assert from 'node:assert/strict';
import { realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, shot, watch } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { openWindows, openWorld, pauseClock, until } from './support/app.mjs';
import { nodeProject } from './support/fixtures.mjs';
import { dist, noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';
import { startServer } from './support/server.mjs';

const { sizeText } = await load(`export { sizeText } from './lib/format';`);

const OUTSIDE = 'DustPail must run as the desktop app.';
const DEAD_BYTES = 300_000_000;

describe('main window over the command host', { skip: noDist || noChromium || noBridge || noCmdhost }, () => {
  let server;
  let app; // the world, not scanned: the first run is the first test
  let host;
  let code;
  const open = []; // browsers to close

  // Five projects in two folders: ~/code holds four, ~/work one.
  const mainProjects = (world) => {
    code = join(realpathSync(world.home), 'code');
    nodeProject(join(code, 'shop'), { days: 2, subject: 'Checkout page' });
    nodeProject(join(code, 'blog'), { days: 20, modules: 5_000_000 });
    nodeProject(join(code, 'old-game'), { days: 90, modules: DEAD_BYTES, subject: 'Last level' });
    nodeProject(join(code, 'notes'), { days: 5, remote: false, subject: 'Notes app' });
    nodeProject(join(world.home, 'work', 'api'), { days: 1, subject: 'Routes' });
  };

  before(async () => {
    server = await startServer([{ prefix: '/', dir: dist }]);
    app = await openWorld({ build: mainProjects });
    host = app.host;
  });
  after(async () => {
    for (const ui of open) await ui.close();
    await app?.close();
    await server?.close();
  });

  // The main window as the app opens it; `init` runs ahead of the page's scripts.
  // `clock`: the time the page's clock stands at; `timers`: the page's timers run
  // only when the test moves its clock.
  async function openMain({ init = '', after = '', clock = null, timers = false } = {}) {
    const ui = await openWindows({ host, origin: server.origin, before: init, after, clock, timers });
    open.push(ui);
    return { page: ui.page, windows: ui.windows, problems: () => ui.problems, sent: ui.sent };
  }

  const settings = async () => (await host.request('main', 'settings_get')).value;
  const report = async () => (await host.request('main', 'report_get')).value;
  const current = (page) => page.locator('.sidebar [aria-current="page"]').getAttribute('data-room');
  const toast = (page) => page.locator('.toast');

  test('until the first report read answers: the loading state, then the welcome, never the empty state', async () => {
    // Every element the page ever adds is looked at, also one taken out again at once.
    const init = `
      window.__early = [];
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (n.nodeType !== 1) continue;
            if (n.matches('.empty-state') || n.querySelector('.empty-state')) window.__early.push('empty state');
            for (const b of [n, ...n.querySelectorAll('button')]) {
              if (b.tagName === 'BUTTON' && b.textContent.includes('Scan my projects')) window.__early.push('Scan my projects');
            }
          }
        }
      }).observe(document, { childList: true, subtree: true });
    `;
    // The report's read waits for the test.
    const after = `
      const real = window.webkit.messageHandlers.dp.postMessage;
      const held = new Promise((ok) => (window.__answerReport = ok));
      window.webkit.messageHandlers.dp.postMessage = (m) => (m.cmd === 'report_get' ? held.then(() => real(m)) : real(m));
    `;
    const { page, problems } = await openMain({ init, after });
    await page.getByText('Opening your last scan…').waitFor();
    assert.equal(await page.locator('.onboarding').count(), 0);
    await shot(page, 'first-run-loading');
    await page.evaluate(() => window.__answerReport());
    await page.getByRole('heading', { name: 'How cooked is your computer?' }).waitFor();
    // The empty state would have come before the welcome, so it would be in the list by now.
    assert.deepEqual(await page.evaluate(() => window.__early), []);
    assert.equal(await page.locator('.sidebar').count(), 0);
    await shot(page, 'first-run-welcome');
    assert.deepEqual(problems(), []);
  });

  test('the first run: welcome, folders, scan and reveal, then Today; the roots are saved before the scan', async () => {
    const { page, windows, problems, sent } = await openMain();
    await page.getByRole('heading', { name: 'How cooked is your computer?' }).waitFor();
    assert.equal(await page.locator('.sidebar').count(), 0, 'the onboarding holds the window alone');
    assert.deepEqual(await page.locator('.promises li').allInnerTexts(), [
      'Looking changes nothing. Every clean shows a preview, asks in a dialog, and can be undone.',
      'Your code is never touched. Only folders that come back with one install or build.',
      'Nothing leaves this computer. No account, no tracking, no uploads.',
    ]);
    assert.equal(await page.getByRole('img', { name: 'Quill sitting by a tombstone' }).count(), 1);
    await shot(page, 'onboarding-1-welcome');

    await page.getByRole('button', { name: "Let's look" }).click();
    await page.getByText("Found 5 projects in 2 folders. Untick any you'd rather DustPail left alone.").waitFor();
    assert.deepEqual(await page.locator('.step-marks li').allTextContents(), ['Step 1 of 3: 1Folders', 'Step 2 of 3: 2Scan', "Step 3 of 3: 3You're set"]);
    assert.equal(await page.locator('.step-marks li[aria-current="step"]').textContent(), 'Step 1 of 3: 1Folders');
    assert.deepEqual(await page.locator('.folder').allInnerTexts(), ['~/code\n4', '~/work\n1']);
    assert.equal(await page.getByRole('checkbox', { name: '~/code' }).isChecked(), true);
    assert.equal(await page.getByRole('checkbox', { name: '~/work' }).isChecked(), true);
    await page.getByRole('button', { name: 'Scan everything' }).waitFor();
    await page.getByRole('checkbox', { name: '~/work' }).uncheck();
    await page.getByRole('button', { name: 'Scan 1 folder' }).waitFor();
    await shot(page, 'onboarding-2-folders');

    // The page hears the end of the scan only when the test lets it.
    windows.hold('scan://done');
    const done = host.nextEvent('scan://done');
    await page.getByRole('button', { name: 'Scan 1 folder' }).click();
    await page.getByRole('heading', { name: 'Quill is walking your projects…' }).waitFor();
    await done;
    // The choice was saved before the scan started.
    assert.deepEqual((await settings()).roots, [code]);
    await page.getByText('of 4 projects').waitFor();
    assert.match(await page.locator('.now-line').innerText(), /^Now: (shop|blog|old-game|notes)$/);
    assert.equal(await page.locator('.counters .big-number').first().innerText(), '4');
    assert.deepEqual(await page.locator('.step-marks li.done').allTextContents(), ['Step 1 of 3: ✓Folders']);
    assert.equal(await page.locator('.step-marks li[aria-current="step"]').textContent(), 'Step 2 of 3: 2Scan');
    await shot(page, 'onboarding-3-scan');

    await windows.release('scan://done');
    await page.locator('.verdict').waitFor();
    const deadBytes = (await report()).projects.find((p) => p.name === 'old-game').findings[0].bytes;
    assert.equal(await page.locator('.verdict').innerText(), 'Medium.'); // 1 of 4 dead
    assert.equal(
      await page.locator('.onb-reveal .onb-lead').innerText(),
      `1 of your 4 projects is dead. ${sizeText(deadBytes)} can go without touching your code, and 1 project lives only on this computer.`,
    );
    assert.deepEqual(await page.locator('.opt-in strong').allInnerTexts(), ['Monday digest', 'Open at login', 'Typing shortcuts', 'Leak guard']);
    assert.equal(await page.getByRole('img', { name: 'Quill the judge, holding a gavel' }).count(), 1);
    await shot(page, 'onboarding-4-reveal');

    await page.getByRole('checkbox', { name: /Monday digest/ }).check();
    await page.getByRole('checkbox', { name: /Leak guard/ }).check();
    await page.getByRole('button', { name: 'Show me what to do first' }).click();
    await page.getByRole('navigation', { name: 'Rooms' }).waitFor();
    // The guard asks first and nobody answers here (a "no"): its refusal is told and the rest went on.
    assert.equal(await toast(page).innerText(), 'Cancelled. Nothing changed.');
    assert.equal(await current(page), 'today');
    const saved = await settings();
    assert.equal(saved.weekly_digest, true);
    assert.deepEqual(saved.roots, [code]);
    assert.equal(sent('ai_week').length, 1, 'the AI week is asked once');
    assert.equal(sent('login_item_set').length, 0);
    assert.equal(sent('expansion_set').length, 0);
    assert.deepEqual(problems(), []);
  });

  test("Today: the band, the disk bar, the safe plan, what needs you and where you left off", async () => {
    const { page, problems, sent } = await openMain();
    await page.locator('.today-band h1').waitFor();
    await page.locator('.disk').waitFor();
    const disk = sent('disk')[0].reply.value;
    const used = disk.total - disk.free;
    assert.equal(await page.locator('.today-band h1').innerText(), `Your computer is ${Math.round((used / disk.total) * 100)}% full.`);
    const deadBytes = (await report()).projects.find((p) => p.name === 'old-game').findings[0].bytes;
    const canGo = sizeText(deadBytes);
    assert.equal(await page.locator('.can-go-line').innerText(), `${canGo} can go without touching your code.`);
    assert.deepEqual(await page.locator('.disk-bar .slice').evaluateAll((els) => els.map((e) => [e.className, e.title])), [
      ['slice rest', `Everything else: ${sizeText(Math.max(0, used - deadBytes))}`],
      ['slice can-go', `Can go: ${canGo}`],
      ['slice free-slice', `Free: ${sizeText(disk.total - Math.max(0, used - deadBytes) - deadBytes)}`],
    ]);
    const legend = (await page.locator('.disk-legend').getAttribute('title')).split('\n');
    assert.deepEqual(
      legend.map((l) => l.split(': ')[0]),
      ["Projects you're working on", 'Sleeping projects', 'Dead projects', 'Everything else'],
    );
    assert.match(await page.locator('.disk-legend').innerText(), new RegExp(`free of ${sizeText(disk.total)}$`));
    // The scan ran when the world was made; on a loaded machine that can be a minute ago.
    assert.match(await page.locator('.today-band .meta').innerText(), /^Scanned (just now|\d+ min ago) · 4 projects$/);

    // One plan: the dead project's packages.
    const sticker = page.locator('.sticker');
    assert.equal(await sticker.count(), 1);
    assert.equal(await sticker.getAttribute('data-plan'), 'dead');
    assert.equal(await sticker.locator('strong').innerText(), 'Dead projects');
    assert.equal(await sticker.locator('small').first().innerText(), '1 project with no work for 45+ days. Code and .env stay.');
    assert.equal(await sticker.locator('.sticker-size').innerText(), canGo);
    assert.equal(await sticker.getByRole('button').getAttribute('class'), 'btn small primary');
    assert.equal(await page.locator('.also-big').count(), 0);
    assert.equal(await page.locator('.back-so-far').count(), 0, 'nothing cleaned yet');

    // Needs: the project with no remote; leftovers come from whatever runs on this machine.
    assert.equal(await page.locator('#needs-title').innerText(), 'Needs you');
    const needs = await page.locator('.need').evaluateAll((els) => els.map((e) => [e.dataset.need, e.querySelector('strong').textContent, e.querySelector('strong').title, e.querySelector('button').textContent]));
    assert.deepEqual(needs[0], ['at-risk', '1 project only on this computer', 'Never pushed anywhere. If this disk dies, the code is gone.', 'Back up']);
    assert.ok(needs.slice(1).every(([id]) => id === 'leftovers'), JSON.stringify(needs));

    // The review teaser follows the review's queue.
    const queue = sent('review_get')[0].reply.value.queue;
    assert.ok(queue.length > 0);
    assert.match(await page.locator('#review-title').innerText(), new RegExp(`^Weekly review: ${queue.length} projects?$`));

    assert.deepEqual(await page.locator('.recent-project').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), [
      'shop: Checkout page, 2 d ago',
      'notes: Notes app, 5 d ago',
      'blog: Start, 20 d ago',
    ]);
    assert.deepEqual(await page.locator('.recent-project .subject').allInnerTexts(), ['"Checkout page"', '"Notes app"', '"Start"']);
    await shot(page, 'today');

    assert.equal(sent('memory_get').length, 1);
    assert.equal(sent('history').length, 1);
    // The dead plan opens the clean sheet over Today; the room stays.
    await sticker.getByRole('button', { name: 'Review' }).click();
    assert.equal(await current(page), 'today');
    await page.locator('.scrim').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.scrim').waitFor({ state: 'detached' });
    // "Back up" opens Projects on the risk filter; back on Today, memory and history are asked again.
    await page.getByRole('button', { name: 'Back up' }).click();
    await page.waitForFunction(() => document.querySelector('.sidebar [aria-current="page"]')?.dataset.room === 'projects');
    await page.locator('.side-item[data-room="today"]').click();
    await page.locator('.today-band').waitFor();
    // Today asks once it is drawn, so its band can be there a moment before the questions go.
    await until(() => sent('memory_get').length === 2 && sent('history').length === 2, {
      what: 'Today to ask for the memory and the history again',
      saw: () => `memory_get ${sent('memory_get').length}, history ${sent('history').length}`,
    });
    await page.getByRole('button', { name: 'notes: Notes app, 5 d ago' }).click();
    await page.waitForFunction(() => document.querySelector('.sidebar [aria-current="page"]')?.dataset.room === 'projects');
    assert.deepEqual(problems(), []);
  });

  test('the sidebar marks the current room and its counts, following clicks, "app://room" and the keys', async () => {
    const { page, problems } = await openMain();
    await page.locator('.today-band').waitFor();
    const marked = async (room) => {
      await page.waitForFunction((r) => document.querySelector('.sidebar [aria-current="page"]')?.dataset.room === r, room);
      assert.equal(await page.locator('.sidebar [aria-current="page"]').count(), 1);
    };
    assert.deepEqual(await page.locator('.sidebar .side-item span:not(.badge)').allInnerTexts(), ['Today', 'Projects', 'Speed', 'Safety', 'AI week', 'Snippets', 'Settings']);
    assert.equal(await page.locator('.side-item[data-room="projects"] .badge').innerText(), '4');
    assert.equal(await page.locator('.side-item[data-room="projects"] .badge.hot').count(), 0);
    assert.equal(await page.locator('.side-item[data-room="keys"] .badge').count(), 0, 'no leak report');
    assert.equal(await page.locator('.side-status span').innerText(), 'Plenty of room. For now.');
    assert.equal(await page.locator('.find').innerText(), 'Find anything\nCtrl+K');

    for (const room of ['keys', 'aiweek', 'snippets', 'settings', 'speed', 'projects', 'today']) {
      await page.locator(`.side-item[data-room="${room}"]`).click();
      await marked(room);
    }
    // Rooms sent by the app; a room without an item marks its parent.
    for (const [payload, room] of [['history', 'today'], ['running', 'speed'], ['agents', 'keys'], ['review', 'today'], ['projects:risk', 'projects'], ['space', 'today'], ['settings', 'settings']]) {
      const reply = await host.request('main', 'open_room', { room: payload });
      assert.deepEqual(reply, { ok: true, value: null });
      await marked(room);
    }
    await page.evaluate(() => window.__dp_event('app://room', 'nowhere'));
    await page.evaluate(() => window.__dp_event('app://room', 'Projects'));
    await marked('settings');
    await page.evaluate(() => window.__dp_event('app://room', 'space'));
    await marked('today');
    await page.locator('.space-room.space-caches').waitFor(); // Space opens on its caches; Today stays marked
    await page.locator('.side-item[data-room="today"]').click();
    await page.locator('.today-band').waitFor();

    // Ctrl+K (Meta as well) opens and closes the palette; Ctrl+, closes it and opens Settings.
    const palette = () => page.locator('.shell').getAttribute('data-palette');
    await page.keyboard.press('Control+k');
    assert.equal(await palette(), 'open');
    await page.keyboard.press('Meta+K');
    assert.equal(await palette(), 'closed');
    await page.keyboard.press('Meta+k');
    assert.equal(await palette(), 'open');
    await page.keyboard.press('Control+,');
    await marked('settings');
    assert.equal(await palette(), 'closed');
    // With a sheet open, neither key does anything.
    await page.evaluate(() => window.dispatchEvent(new Event('dp-whats-new')));
    await page.locator('.sheet').waitFor();
    await page.keyboard.press('Control+k');
    await page.evaluate(() => window.__dp_event('app://room', 'today'));
    await marked('today');
    await page.keyboard.press('Control+,');
    assert.equal(await palette(), 'closed');
    await marked('today');
    await page.getByRole('button', { name: 'Got it' }).click();

    // "app://toast" shows its text in the polite live region.
    await page.evaluate(() => window.__dp_event('app://toast', 'Copied.'));
    assert.equal(await page.locator('[role="status"][aria-live="polite"] .toast').innerText(), 'Copied.');
    assert.deepEqual(problems(), []);
  });

  test('an update found by the app: the sidebar button and the install form', async () => {
    const { page, problems, sent } = await openMain();
    await page.locator('.today-band').waitFor();
    assert.equal(await page.locator('.update-btn').count(), 0, 'no update pending');
    await page.evaluate(() => window.__dp_event('update://available', { version: '0.4.2', notes: 'Scans skip folders you excluded.' }));
    await page.locator('.update-btn').waitFor();
    assert.equal(await page.locator('.update-btn').innerText(), 'DustPail 0.4.2 is ready\nSee what\'s new');
    await page.locator('.update-btn').click();
    await page.locator('.sheet').waitFor();
    assert.equal(await page.locator('.sheet h2').innerText(), 'DustPail 0.4.2 is ready');
    assert.equal(await page.locator('.sheet-head p').innerText(), 'It downloads, checks its signature and restarts. Your settings, snippets and history stay.');
    assert.equal(await page.locator('.update-notes').innerText(), 'Scans skip folders you excluded.');
    assert.equal(await page.locator('.release').count(), 0);
    await shot(page, 'whats-new-install');
    // This build has no updater section: the refusal is told and the sheet can be used again.
    await page.getByRole('button', { name: 'Install 0.4.2…' }).click();
    await page.locator('.toast').waitFor();
    assert.equal(await page.locator('.toast').innerText(), "This build doesn't update itself.");
    assert.equal(sent('update_install').length, 1);
    await page.getByRole('button', { name: 'Install 0.4.2…' }).waitFor();
    await page.getByRole('button', { name: 'Later' }).click();
    await page.locator('.sheet').waitFor({ state: 'detached' });
    assert.deepEqual(problems(), []);
  });

  test('without a report after all: the empty state invites a scan', async () => {
    // The first read finds the report; every later one fails, as a damaged cache would.
    const after = `
      let reads = 0;
      const real = window.webkit.messageHandlers.dp.postMessage;
      window.webkit.messageHandlers.dp.postMessage = (m) =>
        m.cmd === 'report_get' && ++reads > 1 ? Promise.resolve({ ok: false, error: 'The scan cache is damaged.' }) : real(m);
    `;
    const { page, windows, problems } = await openMain({ after });
    await page.locator('.today-band').waitFor();
    await page.evaluate(() => window.__dp_event('scan://done', null));
    await page.locator('.empty-state').waitFor();
    assert.equal(await page.locator('.toast').innerText(), "Couldn't open your last scan: The scan cache is damaged.");
    assert.equal(await page.locator('.empty-state h1').innerText(), "Your computer is full of half-built apps. Let's find them.");
    assert.equal(
      await page.locator('.empty-state h1 + p').innerText(),
      "DustPail scans 1 folder you picked in Settings, finds every project, and shows what's dead, what's still running, and how much space you can get back. Looking changes nothing.",
    );
    assert.equal(await page.locator('.side-status span').innerText(), "Let's see what's buried here.");
    assert.equal(await page.locator('.side-item[data-room="projects"] .badge').count(), 0);
    await shot(page, 'empty-state');
    // Rooms that need no report still open.
    for (const room of ['snippets', 'keys', 'aiweek', 'speed', 'settings']) {
      await page.locator(`.side-item[data-room="${room}"]`).click();
      assert.equal(await page.locator('.empty-state').count(), 0, room);
    }
    await page.locator('.side-item[data-room="projects"]').click();
    await page.locator('.empty-state').waitFor();
    windows.hold('scan://done');
    const done = host.nextEvent('scan://done');
    await page.getByRole('button', { name: 'Scan my projects' }).click();
    await page.getByRole('button', { name: 'Scanning…' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Pick folders first' }).isDisabled(), true);
    await done;
    await windows.release('scan://done');
    await page.getByRole('button', { name: 'Scan my projects' }).waitFor();
    await page.getByRole('button', { name: 'Pick folders first' }).click();
    await page.waitForFunction(() => document.querySelector('.sidebar [aria-current="page"]')?.dataset.room === 'settings');
    assert.deepEqual(problems(), []);
  });

  test("What's new by the version this page last ran", async () => {
    const cases = [
      // [stored version, the sheet's title and releases, or null for none]
      [null, null],
      ['0.4.1', null],
      ['0.4.0', ["What's new in 0.4.1", ['0.4.1']]],
      ['0.3.7', ["What's new in 0.4.1", ['0.4.1', '0.4.0']]],
      ['0.3', ["What's new in 0.4.1", ['0.4.1', '0.4.0', '0.3.7']]],
      ['0.5.0', null],
    ];
    for (const [stored, want] of cases) {
      const init = stored === null ? '' : `localStorage.setItem('dp-seen-version', ${JSON.stringify(stored)});`;
      // Seeded once per page, on the app's own origin (the blank page before it has no storage).
      const seed = `if (location.protocol === 'http:' && !sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); ${init} }`;
      const { page, problems } = await openMain({ init: seed });
      await page.waitForFunction(() => localStorage.getItem('dp-seen-version') === '0.4.1');
      await page.locator('.today-band').waitFor();
      if (want === null) {
        assert.equal(await page.locator('.sheet').count(), 0, String(stored));
      } else {
        await page.locator('.sheet').waitFor();
        assert.equal(await page.locator('.sheet h2').innerText(), want[0], stored);
        assert.equal(await page.locator('.sheet-head p').innerText(), "Thanks for updating. Here's what changed.");
        assert.deepEqual(await page.locator('.release h3').allInnerTexts(), want[1].map((v) => `${v} ${v === '0.3.7' ? '2026-10-23' : '2026-10-29'}`), stored);
        if (stored === '0.3.7') await shot(page, 'whats-new');
        await page.getByRole('button', { name: 'Got it' }).click();
        await page.locator('.sheet').waitFor({ state: 'detached' });
      }
      // Asked for from Settings: the two newest releases.
      await page.evaluate(() => window.dispatchEvent(new Event('dp-whats-new')));
      await page.locator('.sheet').waitFor();
      assert.deepEqual(await page.locator('.release h3').allInnerTexts(), ['0.4.1 2026-10-29', '0.4.0 2026-10-29']);
      // This build has no updater and no drag-to-Applications installer: neither is promised.
      const items = await page.locator('.release li').allInnerTexts();
      assert.equal(items.length, 6);
      assert.deepEqual(items.filter((t) => /checks for updates|into Applications/.test(t)), []);
      assert.deepEqual(problems(), []);
      await open.pop().close();
    }
  });

  test('a scan started from Today shows the strip and the status line, then the new report', async () => {
    nodeProject(join(code, 'cli'), { days: 3, subject: 'Flags' });
    const scannedAt = Date.parse((await report()).scanned_at);
    // The page's clock stands six hours and a second after the last scan.
    const { page, windows, problems } = await openMain({ clock: scannedAt + 21_601_000 });
    await page.locator('.today-band').waitFor();
    assert.equal(await page.locator('.today-band .meta').innerText(), 'Scanned 6 h ago · 4 projects · Scan again');
    windows.hold('scan://done');
    const done = host.nextEvent('scan://done');
    await page.getByRole('button', { name: 'Scan again' }).click();
    await page.locator('.scan-strip').waitFor();
    assert.equal(await page.locator('.side-status span').innerText(), 'Quill is walking your projects…');
    await done;
    await page.getByText("Measuring caches and what's running…").waitFor();
    assert.match(await page.locator('.scan-strip .mono').innerText(), /^\d+(\.\d)? (KB|MB|GB) looked at$/);
    assert.equal(await page.locator('.scan-strip .meter.busy').count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Scan again' }).count(), 0, 'not while a scan runs');
    await shot(page, 'scan-strip');

    await windows.release('scan://done');
    await page.locator('.scan-strip').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('.side-item[data-room="projects"] .badge')?.textContent === '5');
    assert.equal(await page.locator('.today-band .meta').innerText(), 'Scanned 6 h ago · 5 projects');
    assert.equal(await page.locator('.side-status span').innerText(), 'Plenty of room. For now.');
    assert.ok(windows.sent.filter((s) => s.cmd === 'report_get').length >= 2, 'the report was read again');
    assert.deepEqual(problems(), []);
  });

  test("a report that can't be read: its toast, then the first run", async () => {
    // The app's answer to report_get is replaced by a failure; everything else goes to the host.
    const after = `
      const real = window.webkit.messageHandlers.dp.postMessage;
      window.webkit.messageHandlers.dp.postMessage = (m) =>
        m.cmd === 'report_get' ? Promise.resolve({ ok: false, error: 'The scan cache is damaged.' }) : real(m);
    `;
    const { page, problems } = await openMain({ after });
    await page.getByRole('heading', { name: 'How cooked is your computer?' }).waitFor();
    assert.equal(await toast(page).innerText(), "Couldn't open your last scan: The scan cache is damaged.");
    assert.deepEqual(problems(), []);
  });

  test('the process list is asked every 30 s while the page is visible, and at once when it shows again', async () => {
    const { page, sent } = await openMain({ timers: true });
    await page.locator('.today-band').waitFor();
    const asked = async (n) => {
      await until(() => sent('running').length >= n, { what: `request ${n} for the process list`, saw: () => `${sent('running').length}` });
      assert.equal(sent('running').length, n);
    };
    await asked(1);
    await pauseClock(page);
    const visibility = (state) =>
      page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    // Hidden: no asking at all.
    await visibility('hidden');
    await new Promise((r) => setTimeout(r, 300));
    const base = sent('running').length;
    await page.clock.runFor(120_000);
    await asked(base);
    // Shown again: asked at once, then every 30 s.
    await visibility('visible');
    await asked(base + 1);
    await page.clock.runFor(29_999);
    await asked(base + 1);
    await page.clock.runFor(1);
    await asked(base + 2);
    await page.clock.runFor(30_000);
    await asked(base + 3);
  });

  test("Today's scan time moves on while it stays open, also when nothing else changes", async () => {
    // The process list stays the same, so its poll changes nothing on the page.
    const after = `
      const real = window.webkit.messageHandlers.dp.postMessage;
      window.webkit.messageHandlers.dp.postMessage = (m) =>
        m.cmd === 'running' ? Promise.resolve({ ok: true, value: [] }) : real(m);
    `;
    const { page } = await openMain({ timers: true, after });
    await page.locator('.today-band .meta').waitFor();
    const meta = () => page.locator('.today-band .meta').innerText();
    assert.match(await meta(), /^Scanned (just now|\d+ min ago) · \d+ projects$/);
    await pauseClock(page);
    await page.clock.runFor(5 * 60_000);
    await until(async () => /^Scanned ([5-9]|\d{2,}) min ago · \d+ projects$/.test(await meta()), {
      what: "the band to say the scan is five minutes old or more",
      saw: meta,
    });
  });

  test('the picker window never sends the shell’s start commands', async () => {
    const ui = await openWindows({ host, origin: server.origin, labels: ['picker'] });
    open.push(ui);
    const { windows } = ui;
    await windows.page('picker').waitForFunction(() => document.readyState === 'complete');
    await windows.page('picker').waitForTimeout(300);
    // Only the picker's own search and prefix; none of the shell's reads.
    const own = new Set(['picker_prefix', 'snippets_find', 'emoji_search']);
    assert.deepEqual(windows.sent.map((s) => s.cmd).filter((c) => !own.has(c)), []);
    assert.deepEqual(windows.sent.map((s) => s.cmd).sort(), ['picker_prefix', 'snippets_find']);
    assert.equal(await windows.page('picker').locator('.sidebar, .onboarding').count(), 0);
  });
});

describe('the plain page, outside the app', { skip: noDist || noChromium }, () => {
  // A message handler that records whatever reaches it, without the app's bridge.
  const RECORDER = `
    window.__toasts = [];
    new MutationObserver(() => {
      const t = document.querySelector('.toast');
      if (t && t.textContent !== window.__toasts[window.__toasts.length - 1]) window.__toasts.push(t.textContent);
    }).observe(document, { childList: true, subtree: true, characterData: true });
    window.__sent = [];
    window.webkit = { messageHandlers: { dp: { postMessage: (m) => { window.__sent.push(m); return Promise.resolve({ ok: true, value: null }); } } } };
  `;

  test('shows the welcome, tells every failure, and sends nothing', async () => {
    const server = await startServer([{ prefix: '/', dir: dist }]);
    const browser = await launch();
    try {
      await browser.context.addInitScript({ content: RECORDER });
      const page = await browser.context.newPage();
      const problems = watch(page);
      await page.goto(`${server.origin}/index.html`);
      await page.getByRole('heading', { name: 'How cooked is your computer?' }).waitFor();
      // The report and the settings both fail at start: the last toast stands.
      await page.waitForFunction(() => window.__toasts.length > 0);
      assert.equal(await page.locator('.toast').innerText(), OUTSIDE);
      await page.getByRole('button', { name: "Let's look" }).click();
      await page.getByText('No projects found in your home folder yet. DustPail will look everywhere in it.').waitFor();
      assert.equal(await page.locator('.toast').innerText(), OUTSIDE);
      await page.getByRole('button', { name: 'Scan everything' }).click();
      await page.getByRole('heading', { name: 'Where your projects live' }).waitFor();
      assert.equal(await page.locator('.toast').innerText(), OUTSIDE);
      assert.equal(await page.locator('.onboarding').getAttribute('data-step'), 'folders', 'a failed save stays on the folders');
      assert.deepEqual(await page.evaluate(() => window.__sent), []);
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
      await server.close();
    }
  });
});
