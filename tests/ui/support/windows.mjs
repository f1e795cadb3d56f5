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
  }

  // Opens one page per label on `path` (the page, or an unshipped harness page) and
  // forwards the host's events to the pages its targets name.
  static async open({ context, origin, host, labels = ['main'], path = '/index.html', before = '' }) {
    const w = new AppWindows(context, host);
    await context.exposeBinding('__dp_harness_post', (source, message) => w.#post(source.page, message));
    await context.addInitScript({ content: `${before}\n${HANDLER_SHIM}\n${readFileSync(bridgeScript, 'utf8')}` });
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
    return this.host.request(label, cmd, args);
  }

  async #deliver({ event, payload, targets }) {
    for (const label of targets ?? []) {
      const page = this.pages.get(label);
      if (!page) continue;
      this.delivered.push({ label, event, payload });
      await page.evaluate(([name, value]) => window.__dp_event(name, value), [event, payload ?? null]);
    }
  }
}
