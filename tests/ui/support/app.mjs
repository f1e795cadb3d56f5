// The built interface's main window in Chromium over tools/cmdhost, on a home folder of
// real fixture projects, with helpers that read the page.
import assert from 'node:assert/strict';
import { launch, watch } from './browser.mjs';
import { CmdHost } from './cmdhost.mjs';
import { makeWorld } from './fixtures.mjs';
import { dist } from './paths.mjs';
import { buildProjects } from './projects.mjs';
import { startServer } from './server.mjs';
import { AppWindows } from './windows.mjs';

// One world, scanned once, and the app's main window on it.
export async function openApp({ scan = true } = {}) {
  const world = makeWorld();
  const projects = buildProjects(world);
  const host = CmdHost.start({ home: world.home, state: world.state });
  if (scan) {
    const done = host.nextEvent('scan://done');
    const started = await host.request('main', 'scan_start');
    assert.equal(started.ok, true, JSON.stringify(started));
    await done;
  }
  const server = await startServer([{ prefix: '/', dir: dist }]);
  const browser = await launch();
  const windows = await AppWindows.open({ context: browser.context, origin: server.origin, host });
  const page = windows.page('main');
  const problems = watch(page);
  await page.waitForSelector('nav.sidebar');
  // Commands can be held back by name, to see the phase that waits for them.
  const held = new Map();
  const request = host.request.bind(host);
  const failing = new Map();
  host.request = async (label, cmd, args) => {
    const gate = held.get(cmd);
    if (gate) await gate.promise;
    const error = failing.get(cmd);
    if (error !== undefined) {
      failing.delete(cmd);
      return { ok: false, error };
    }
    return request(label, cmd, args);
  };
  // The next call of `cmd` from the page fails with `error`.
  const failNext = (cmd, error) => failing.set(cmd, error);
  const hold = (cmd) => {
    let release;
    const promise = new Promise((ok) => (release = ok));
    held.set(cmd, { promise });
    return () => {
      held.delete(cmd);
      release();
    };
  };
  return {
    world,
    projects,
    host,
    page,
    problems,
    hold,
    failNext,
    async close() {
      await browser.close();
      await host.close();
      await server.close();
      world.cleanup();
    },
  };
}

// Asks until the answer is not empty (an array) or true.
export async function until(ask) {
  for (;;) {
    const answer = await ask();
    if (Array.isArray(answer) ? answer.length > 0 : answer) return answer;
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

// Waits for the toast to go, so a screenshot shows the screen alone.
export const calm = (page) => page.waitForSelector('.toast', { state: 'detached', timeout: 6000 });
export const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
export const text = (page, selector) => page.$eval(selector, (e) => e.innerText.replace(/\s+/g, ' ').trim());
