// The page's way out: nothing leaves a plain page; with the app's bridge script a
// command and an event go through it; with the command host behind it a command
// carries its window's label and an event reaches only the windows it names.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch } from './support/browser.mjs';
import { openWindows, openWorld } from './support/app.mjs';
import { buildKit, openKitPage } from './support/kit.mjs';
import { bridgeScript, noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';
import { startServer } from './support/server.mjs';
import { readFileSync } from 'node:fs';

const OUTSIDE = 'DustPail must run as the desktop app.';

// A stand-in for WebKit's handler that records each message and answers it.
const RECORDER = `
  window.__sent = [];
  window.webkit = { messageHandlers: { dp: { postMessage: (m) => {
    window.__sent.push(JSON.parse(JSON.stringify(m)));
    return Promise.resolve(m.cmd === 'scan_start' ? { ok: false, error: 'DustPail is already working on something. Wait for it to finish.' } : { ok: true, value: { echo: m.cmd } });
  } } } };
`;

const chunkLoads = (requests, name) => requests.filter((p) => new RegExp(`^/kit/${name}-[A-Z0-9]+\\.js$`).test(p)).length;

describe('page bridge', { skip: noDist || noChromium }, () => {
  let kit;
  let server;
  let browser;
  before(async () => {
    kit = await buildKit();
    server = await startServer(kit.roots);
  });
  after(async () => {
    await server?.close();
    kit?.cleanup();
  });

  async function openKit(initScript) {
    browser = await launch();
    if (initScript) await browser.context.addInitScript({ content: initScript });
    server.requests.length = 0;
    return openKitPage(browser.context, server.origin);
  }

  test('a plain page sends nothing: every command rejects, listening gives a no-op', async () => {
    // A handler is there to catch a stray message, but not the app's bridge script.
    const { page, problems } = await openKit(RECORDER);
    const result = await page.evaluate(async () => {
      const k = window.__kit;
      const errors = await Promise.all([k.api.appInfo(), k.api.scan(), k.api.cleanPreview(['x'], true)].map((p) => p.then(() => 'resolved', (e) => e)));
      const unlisten = await k.events.room(() => window.__sent.push('event arrived'));
      unlisten();
      return { inApp: k.inApp, errors, unlisten: typeof unlisten, sent: window.__sent };
    });
    assert.deepEqual(result, { inApp: false, errors: [OUTSIDE, OUTSIDE, OUTSIDE], unlisten: 'function', sent: [] });
    assert.equal(chunkLoads(server.requests, 'core'), 0);
    assert.equal(chunkLoads(server.requests, 'event'), 0);
    assert.deepEqual(problems, []);
    await browser.close();
  });

  test('through the bridge script: lazy modules, the wire message, replies and events', { skip: noBridge }, async () => {
    const { page, problems } = await openKit(`${RECORDER}\n${readFileSync(bridgeScript, 'utf8')}`);
    assert.equal(await page.evaluate(() => window.__kit.inApp), true);
    assert.equal(chunkLoads(server.requests, 'core'), 0, 'nothing loads before the first command');

    const first = await page.evaluate(() => window.__kit.api.openProject('/home/ada/shop', 'vscode'));
    assert.deepEqual(first, { echo: 'open_project' });
    assert.equal(chunkLoads(server.requests, 'core'), 1);
    assert.equal(chunkLoads(server.requests, 'event'), 0, 'the event module waits for the first subscription');
    const refused = await page.evaluate(() => window.__kit.api.scan().then(() => 'resolved', (e) => [typeof e, e]));
    assert.deepEqual(refused, ['string', 'DustPail is already working on something. Wait for it to finish.']);
    assert.deepEqual(await page.evaluate(() => window.__sent), [
      { cmd: 'open_project', args: { path: '/home/ada/shop', with: 'vscode' } },
      { cmd: 'scan_start', args: {} },
    ]);

    const got = await page.evaluate(async () => {
      const seen = [];
      const unlisten = await window.__kit.events.room((room) => seen.push(room));
      window.__dp_event('app://room', 'keys');
      window.__dp_event('app://toast', 'not for this listener');
      unlisten();
      window.__dp_event('app://room', 'today');
      return seen;
    });
    assert.deepEqual(got, ['keys']);
    assert.equal(chunkLoads(server.requests, 'event'), 1);
    assert.equal(chunkLoads(server.requests, 'core'), 1, 'modules load once');
    assert.deepEqual(problems, []);
    await browser.close();
  });
});

describe('pages over the command host', { skip: noDist || noChromium || noBridge || noCmdhost }, () => {
  let kit;
  let server;
  let app;
  let host;
  let ui;
  let windows;

  before(async () => {
    kit = await buildKit();
    server = await startServer(kit.roots);
    app = await openWorld({ build: null });
    host = app.host;
    ui = await openWindows({ host, origin: server.origin, labels: ['main', 'menubar', 'suggest'], path: '/kit/index.html' });
    windows = ui.windows;
    for (const page of windows.pages.values()) await page.waitForFunction(() => window.__kit !== undefined);
  });
  after(async () => {
    await ui?.close();
    await app?.close();
    await server?.close();
    kit?.cleanup();
  });

  const call = (label, fn, ...args) =>
    windows.page(label).evaluate(
      ([f, a]) => window.__kit.api[f](...a).then((value) => ({ value }), (error) => ({ error })),
      [fn, args],
    );

  test('a command carries the label of the window that sent it', async () => {
    const fromMain = await call('main', 'appInfo');
    assert.ok(fromMain.value && typeof fromMain.value === 'object', JSON.stringify(fromMain));
    assert.deepEqual(await call('suggest', 'appInfo'), { error: 'Command app_info not allowed by ACL' });
  });

  test('an event reaches only the windows it is sent to', async () => {
    const listen = (label) =>
      windows.page(label).evaluate(async () => {
        window.__rooms = [];
        await window.__kit.events.room((r) => window.__rooms.push(r));
      });
    await listen('main');
    await listen('menubar');
    const sent = host.nextEvent('app://room');
    assert.deepEqual(await call('main', 'openRoom', 'keys'), { value: null });
    const event = await sent;
    assert.deepEqual(event.targets, ['main']);
    await windows.page('main').waitForFunction(() => window.__rooms.length === 1);
    assert.deepEqual(await windows.page('main').evaluate(() => window.__rooms), ['keys']);
    assert.deepEqual(await windows.page('menubar').evaluate(() => window.__rooms), []);
  });
});
