// The app's four windows as Chromium pages. Each page gets the app's own bridge
// script, unchanged, behind a stand-in for WebKit's message handler; the window
// label of a message comes from this harness's page map, never from the page.
import { readFileSync } from 'node:fs';
import { bridgeScript } from './paths.mjs';

export const FRAGMENT = { main: '', menubar: '#menubar', picker: '#picker', suggest: '#suggest' };

const HANDLER_SHIM = `
  window.webkit = { messageHandlers: { dp: { postMessage: (message) => window.__dp_harness_post(message) } } };
`;

export class AppWindows {
  constructor(context, host) {
    this.context = context;
    this.host = host;
    this.pages = new Map(); // label -> page
    this.labels = new Map(); // page -> label
    this.delivered = []; // {label, event, payload}
    this.sent = []; // {label, cmd, args, reply}: every command a page sent
    this.held = new Map(); // event name -> events kept back until released
  }

  // Keeps events of this name from the pages until `release(name)`: a test can look
  // at a screen while a job is still running for the page.
  hold(name) {
    if (!this.held.has(name)) this.held.set(name, []);
  }

  async release(name) {
    const kept = this.held.get(name) ?? [];
    this.held.delete(name);
    for (const e of kept) await this.#deliver(e);
  }

  // Opens one page per label on `path` (the page, or an unshipped harness page) and
  // forwards the host's events to the pages its targets name.
  // `before` runs ahead of the handler and the bridge, `after` behind them.
  static async open({ context, origin, host, labels = ['main'], path = '/index.html', before = '', after = '' }) {
    const w = new AppWindows(context, host);
    await context.exposeBinding('__dp_harness_post', (source, message) => w.#post(source.page, message));
    await context.addInitScript({ content: `${before}\n${HANDLER_SHIM}\n${readFileSync(bridgeScript, 'utf8')}\n${after}` });
    host.onEvent((e) => w.#deliver(e));
    for (const label of labels) {
      const page = await context.newPage();
      w.pages.set(label, page);
      w.labels.set(page, label);
      await page.goto(`${origin}${path}${FRAGMENT[label]}`);
    }
    return w;
  }

  page(label) {
    return this.pages.get(label);
  }

  async #post(page, message) {
    const label = this.labels.get(page);
    const cmd = message && typeof message.cmd === 'string' ? message.cmd : '';
    if (!label) return { ok: false, error: `Command ${cmd} not allowed by ACL` };
    const args = message && typeof message.args === 'object' && message.args !== null ? message.args : {};
    const entry = { label, cmd, args };
    this.sent.push(entry);
    entry.reply = await this.host.request(label, cmd, args);
    return entry.reply;
  }

  async #deliver(e) {
    const { event, payload, targets } = e;
    const kept = this.held.get(event);
    if (kept) {
      kept.push(e);
      return;
    }
    for (const label of targets ?? []) {
      const page = this.pages.get(label);
      if (!page) continue;
      if (page.isClosed()) continue;
      this.delivered.push({ label, event, payload });
      // A window the test closed meanwhile simply misses the event.
      await page.evaluate(([name, value]) => window.__dp_event(name, value), [event, payload ?? null]).catch(() => {});
    }
  }
}
