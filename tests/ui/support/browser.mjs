// Headless Debian Chromium through playwright-core, with a fresh profile and no
// background traffic (the machine has no network beyond loopback).
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium as driver } from 'playwright-core';
import { chromium, shotsDir } from './paths.mjs';
import { ANSWER_LIMIT, LIMIT, within } from './wait.mjs';

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// A fresh browser; its pages' actions and waits end within the tests' limit, and each question
// put to a page (a script, a step of its clock) within `answerLimit`.
export async function launch({ answerLimit = ANSWER_LIMIT, ...options } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'dp-chromium-'));
  const context = await driver.launchPersistentContext(profile, {
    executablePath: chromium,
    headless: true,
    args: FLAGS,
    viewport: { width: 1240, height: 820 },
    ...options,
  });
  // Every action and wait of its pages (clicks, waitFor…, navigations) ends within the tests'
  // limit, with Playwright's sentence of what it waited for.
  context.setDefaultTimeout(LIMIT);
  // Playwright gives no limit to a script run in a page or a step of its clock: a page that
  // never answers would hold the test until the run's own end.
  for (const page of context.pages()) answering(page, answerLimit);
  context.on('page', (page) => answering(page, answerLimit));
  bound(context.clock, CLOCK_STEPS, (name, args) => `the page clock's ${name}(${args})`, answerLimit);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page's questions: its scripts and its queries of the document.
const PAGE_QUESTIONS = ['evaluate', 'evaluateHandle', '$eval', '$$eval', '$', '$$'];
const CLOCK_STEPS = ['install', 'fastForward', 'runFor', 'pauseAt', 'resume', 'setFixedTime', 'setSystemTime'];

const shownArgs = (args) =>
  args
    .map((a) => (typeof a === 'function' ? String(a) : (JSON.stringify(a) ?? String(a))))
    .join(', ')
    .replace(/\s+/g, ' ')
    .slice(0, 300);

// Makes each of `target`'s methods `names` fail within `limit` ms, with a sentence naming the
// call (`what(name, args)`), when its answer doesn't come.
export function bound(target, names, what, limit = ANSWER_LIMIT) {
  for (const name of names) {
    const own = target[name].bind(target);
    target[name] = (...args) => within(own(...args), what(name, shownArgs(args)), { limit });
  }
  return target;
}

// Each question put to `page` ends within `limit` ms: a script that never settles fails the
// test with the script in its sentence, instead of holding it.
export function answering(page, limit = ANSWER_LIMIT) {
  return bound(page, PAGE_QUESTIONS, (name, args) => `the answer of ${page.url()} to ${name}(${args})`, limit);
}

// Collects what must never happen on a page: script errors, console errors and
// failed loads (the browser's own favicon request aside: the app has none), into
// `problems` (a new list when none is given), which it returns.
export function watch(page, problems = []) {
  const favicon = (url) => new URL(url).pathname === '/favicon.ico';
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(`console: ${m.text()}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && !favicon(r.url())) problems.push(`${r.status()} ${r.url()}`);
  });
  // A load the browser itself called off (the page went on before a font arrived) is
  // net::ERR_ABORTED; a server that refused or broke the answer fails otherwise.
  page.on('requestfailed', (r) => {
    const reason = r.failure()?.errorText;
    if (!favicon(r.url()) && reason !== 'net::ERR_ABORTED') problems.push(`failed ${r.url()}: ${reason}`);
  });
  return problems;
}

// Records every policy violation the page sees, from its first script on.
export const VIOLATION_LOG = `
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
`;

export async function shot(page, name) {
  mkdirSync(shotsDir, { recursive: true });
  const path = join(shotsDir, `${name}.png`);
  await page.screenshot({ path, fullPage: false });
  return path;
}

// The fonts Chromium drew each element matching `selector` with, as it reports them (the
// platform's own family names, e.g. "Noto Color Emoji", "DejaVu Sans"; the page's own web fonts
// as "web"), with the element's text: [{text, fonts: [family, …]}].
export async function fontsOf(page, selector) {
  const cdp = bound(await page.context().newCDPSession(page), ['send'], (_, args) => `Chromium's answer to ${args}`);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
    const texts = await page.$$eval(selector, (els) => els.map((e) => e.innerText));
    const out = [];
    for (const [i, nodeId] of nodeIds.entries()) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      out.push({ text: texts[i], fonts: [...new Set(fonts.map((f) => (f.isCustomFont ? 'web' : f.familyName)))].sort() });
    }
    return out;
  } finally {
    await cdp.detach();
  }
}
