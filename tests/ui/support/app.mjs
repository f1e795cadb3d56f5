// The built interface in Chromium over tools/cmdhost, in three parts a test combines:
// `openWorld` (a temp home, its projects and cmdhost on it, scanned once when asked),
// `openWindows` (a browser with the app's windows over that host) and `gate` (commands
// held back or failed by name). `openApp` is the usual all-in-one: the screens'
// projects, scanned, and the main window on them.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, watch } from './browser.mjs';
import { CmdHost } from './cmdhost.mjs';
import { makeWorld } from './fixtures.mjs';
import { dist } from './paths.mjs';
import { buildProjects } from './projects.mjs';
import { startServer } from './server.mjs';
import { AppWindows } from './windows.mjs';

export { LIMIT, until, within } from './wait.mjs';

// `build(world)` makes the projects (default: the screens' set; null for none); `args(world,
// projects)` gives cmdhost's options (`--tools DIR`, `--model-port N`, `--push-into BARE`, `--update-…`).
export async function openWorld({ build = buildProjects, scan = false, args = null } = {}) {
  const world = makeWorld();
  const projects = build ? build(world) : null;
  const host = CmdHost.start({ home: world.home, state: world.state, args: args ? args(world, projects) : [] });
  if (scan) {
    const done = host.nextEvent('scan://done');
    const started = await host.request('main', 'scan_start');
    assert.equal(started.ok, true, JSON.stringify(started));
    await done;
  }
  return {
    world,
    projects,
    host,
    async close() {
      await host.close();
      world.cleanup();
    },
  };
}

// A browser with the app's windows (`labels`) over `host`, served from `origin` (a
// server of ui/dist is started when none is given). `before`/`after` run around the
// bridge script; `clock` fixes the page's time and `timers` makes its timers wait for
// the test's clock. `problems` collects what must never happen on any page it opens.
export async function openWindows({ host, origin = null, labels = ['main'], path, before = '', after = '', clock = null, timers = false }) {
  const server = origin ? null : await startServer([{ prefix: '/', dir: dist }]);
  const browser = await launch();
  const problems = [];
  browser.context.on('page', (p) => watch(p, problems));
  if (clock !== null) await browser.context.clock.setFixedTime(clock);
  if (timers) await browser.context.clock.install();
  const windows = await AppWindows.open({ context: browser.context, origin: origin ?? server.origin, host, labels, path, before, after });
  return {
    browser,
    windows,
    page: windows.page(labels[0]),
    problems,
    sent: (cmd) => windows.sent.filter((s) => s.cmd === cmd),
    async close() {
      await browser.close();
      await server?.close();
    },
  };
}

// Commands from the pages held back or failed by name, to see the phase that waits
// for them or the sentence of a failure.
export function gate(host) {
  const held = new Map();
  const failing = new Map();
  const request = host.request.bind(host);
  host.request = async (label, cmd, args) => {
    const waiting = held.get(cmd);
    if (waiting) await waiting;
    const failure = failing.get(cmd);
    if (failure !== undefined) {
      failing.delete(cmd);
      return { ok: false, ...failure };
    }
    return request(label, cmd, args);
  };
  return {
    // The next call of `cmd` fails with `error`, and the refusal's `kind` when given.
    failNext: (cmd, error, kind) => failing.set(cmd, kind === undefined ? { error } : { error, kind }),
    // Holds every call of `cmd` until the returned function is called.
    hold: (cmd) => {
      let release;
      held.set(cmd, new Promise((ok) => (release = ok)));
      return () => {
        held.delete(cmd);
        release();
      };
    },
  };
}

// One world of the screens' projects, scanned once, and the app's main window on it.
// `build` and `args` as for openWorld; `stateFiles` (name → text) are written into the state
// folder before the app starts, as a person's hand edit or a damage would leave them.
export async function openApp({ scan = true, build = buildProjects, args = null, stateFiles = {} } = {}) {
  const made = (world) => {
    const projects = build ? build(world) : null;
    for (const [name, text] of Object.entries(stateFiles)) writeFileSync(join(world.state, name), text, { mode: 0o600 });
    return projects;
  };
  const w = await openWorld({ scan, build: made, args });
  const { hold, failNext } = gate(w.host);
  const ui = await openWindows({ host: w.host });
  await ui.page.waitForSelector('nav.sidebar');
  return {
    world: w.world,
    projects: w.projects,
    host: w.host,
    page: ui.page,
    problems: ui.problems,
    sent: ui.sent,
    hold,
    failNext,
    async close() {
      await ui.close();
      await w.close();
    },
  };
}

// Waits for the toast to go, so a screenshot shows the screen alone.
export const calm = (page) => page.waitForSelector('.toast', { state: 'detached', timeout: 6000 });
export const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
export const text = (page, selector) => page.$eval(selector, (e) => e.innerText.replace(/\s+/g, ' ').trim());

// Stops the page's (installed) clock a little past its own time. A running clock may pass the
// chosen moment before the stop reaches the page on a loaded machine, and the clock won't go
// back: then the moment is chosen again.
export async function pauseClock(page, ahead = 1000) {
  for (let tries = 1; ; tries++) {
    const at = (await page.evaluate(() => Date.now())) + ahead;
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (error) {
      if (tries >= 10 || !/to the past/.test(String(error))) throw error;
    }
  }
}

// Runs the palette's item `id` (e.g. "act-snippet"): Ctrl-K, the query typed, Return once
// the item is the selected one.
export async function fromPalette(page, query, id) {
  await page.keyboard.press('Control+k');
  await page.waitForSelector('[role="dialog"][aria-label="Find anything"]');
  await page.keyboard.type(query);
  await page.locator(`.palette-item[data-id="${id}"][aria-selected="true"]`).waitFor();
  await page.keyboard.press('Enter');
}
