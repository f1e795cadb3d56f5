// The command palette: its scores, caps and port answers as tables, then the palette in
// Chromium over the scanned fixture projects and a snippet library saved through the host.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { gate, openWindows, openWorld, pauseClock, text, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { GB, MB, finding, proc, project, report } from './support/records.mjs';

const p = await load(`export * from './palette/items';`);

const NOW = Date.parse('2025-06-15T12:00:00Z');
const noop = () => {};
const ACTS = {
  openPort: noop, goTo: noop, pickProject: noop, openProject: noop, openCode: noop, copySnippet: noop,
  startScan: noop, stopLeftovers: noop, openPlan: noop, share: noop, newSnippet: noop,
};
const input = (fields) => ({
  query: '', report: null, processes: [], snippets: [], prefix: ';', scanning: false, leftovers: [], code: null,
  editor: 'cursor', now: NOW, ...fields,
});
const shown = (fields) => p.shownList(p.buildItems(input(fields), ACTS), fields.query ?? '');
const brief = (items) => items.map((i) => [i.id, Math.round(i.score * 100) / 100]);

test('match scores', () => {
  const cases = [
    ['', ['anything'], 1],
    ['  ', [], 1],
    ['shop', ['shop'], 4],
    ['Shop ', ['shop'], 4],
    ['sh', ['shop'], 3],
    ['ho', ['shop'], 2],
    ['x', ['shop', null, ''], 0],
    ['shop', ['my shop', 'shop'], 4],
  ];
  for (const [q, fields, want] of cases) assert.equal(p.matchScore(q, fields), want, `${q} ${fields}`);
});

test('port queries and the code search', () => {
  const cases = [
    [':3000', 3000, false],
    ['3000', 3000, false],
    ['30', 30, false],
    ['3', null, false],
    ['123456', null, true],
    [':30a', null, true],
    ['sho', null, true],
    ['sh', null, false],
  ];
  for (const [q, port, searches] of cases) {
    assert.equal(p.portQuery(q), port, q);
    assert.equal(p.searchesCode(q, true), searches, q);
  }
  assert.equal(p.searchesCode('shop', false), false);
});

test('a port query answers who listens, or the first free port', () => {
  const web = proc({ name: 'vite', ports: [3000, 3001], project_name: 'shop', uptime_secs: 7200 });
  const used = shown({ query: ':3000', processes: [web] });
  assert.deepEqual(brief(used), [['port-3000', 9]]);
  assert.equal(used[0].title, ':3000 is used by shop');
  assert.equal(used[0].subtitle, 'vite · running 2 h');
  assert.equal(used[0].hint, '↵ open · Ctrl+↵ show in Running');
  const free = shown({ query: '3002', processes: [web] });
  assert.equal(free[0].title, ':3002 is free');
  assert.equal(free[0].subtitle, 'Nothing is listening on it. The first free port from 3000 is :3002.');
  assert.equal(free[0].run, undefined);
});

test('projects: exact names first, then alive, dormant and dead', () => {
  const projects = [
    project({ id: 'dead', name: 'shopping', state: 'dead' }),
    project({ id: 'sleep', name: 'shopfront', state: 'dormant' }),
    project({ id: 'alive', name: 'shopkeeper', state: 'alive' }),
    project({ id: 'exact', name: 'shop', state: 'dead', findings: [finding({ bytes: 3 * MB })] }),
    project({ id: 'subject', name: 'other', state: 'alive', last_subject: 'Fix the shop page' }),
  ];
  const items = shown({ query: 'shop', report: report({ projects }) }).filter((i) => i.group === 'Projects');
  assert.deepEqual(brief(items), [['proj-exact', 4], ['proj-alive', 3.3], ['proj-sleep', 3.2], ['proj-dead', 3], ['proj-subject', 2.3]]);
  assert.match(items[0].subtitle, /^dead · .+ · 3 MB can go$/);
  assert.equal(items[1].hint, '↵ details · Ctrl+↵ open in Cursor');
});

test('snippets: the use bonus is capped at 0.4', () => {
  const snippets = [
    { trigger: 'review', text: 'Review this diff', uses: 100 },
    { trigger: 'rewrite', text: 'Rewrite it', uses: 1000 },
    { trigger: 'plan', text: 'Make a plan to review', uses: 0 },
  ];
  const items = shown({ query: 're', snippets }).filter((i) => i.group === 'Snippets');
  assert.deepEqual(brief(items), [['snip-rewrite', 3.4], ['snip-review', 3.2], ['snip-plan', 2]]);
  assert.equal(items[0].title, ';rewrite');
  assert.deepEqual(brief(shown({ query: '>rev', snippets, prefix: '>' }).filter((i) => i.group === 'Snippets')), [['snip-review', 3.2]]);
});

test('caps: 3 a group (4 projects) with an empty query, 6 (8 code lines) with one', () => {
  const projects = Array.from({ length: 10 }, (_, i) => project({ id: `p${i}`, name: `app${i}`, state: i % 2 ? 'alive' : 'dormant' }));
  const processes = Array.from({ length: 5 }, (_, i) => proc({ pid: 10 + i, ports: [4000 + i], name: `srv${i}` }));
  const hits = Array.from({ length: 10 }, (_, i) => ({ project: 'app', project_path: '/w/app', file: 'a.ts', line: i + 1, text: `app ${i}` }));
  const snippets = Array.from({ length: 5 }, (_, i) => ({ trigger: `app${i}`, text: 'x', uses: i }));
  const groups = (items) => items.reduce((m, i) => ({ ...m, [i.group]: (m[i.group] ?? 0) + 1 }), {});
  const empty = shown({ report: report({ projects }), processes, snippets });
  assert.deepEqual(groups(empty), { Ports: 3, Actions: 3, Projects: 4, Snippets: 3, 'Go to': 3 });
  assert.deepEqual(empty.filter((i) => i.group === 'Projects').map((i) => i.id), ['proj-p1', 'proj-p3', 'proj-p5', 'proj-p7']);
  assert.deepEqual(empty.filter((i) => i.group === 'Snippets').map((i) => i.id), ['snip-app4', 'snip-app3', 'snip-app2']);
  assert.deepEqual(empty.filter((i) => i.group === 'Go to').map((i) => i.title), ['Today', 'Weekly review', 'Projects']);
  const full = shown({ query: 'app', report: report({ projects }), processes, snippets, code: { query: 'app', hits } });
  assert.deepEqual(groups(full), { Projects: 6, 'In your code': 8, Snippets: 5 });
  assert.deepEqual(brief(full.filter((i) => i.group === 'In your code')).slice(0, 2), [['code-0', 2], ['code-1', 1.99]]);
  // An answer for another query is not shown.
  assert.equal(shown({ query: 'apps', code: { query: 'app', hits } }).length, 0);
});

test('actions: no scan while one runs, leftovers, plans and Go to', () => {
  const dead = project({ state: 'dead', findings: [finding({ bytes: 2 * GB })] });
  const items = shown({ query: '', report: report({ projects: [dead] }), leftovers: [1, 2], scanning: true });
  assert.deepEqual(items.filter((i) => i.group === 'Actions').map((i) => [i.title, i.subtitle]), [
    ['Stop 2 leftovers…', 'Preview first'],
    ['Free 2.0 GB…', 'Dead projects'],
    ['Share my graveyard', 'A card for x.com, made on this computer'],
  ]);
  assert.deepEqual(brief(shown({ query: 'scan' }).filter((i) => i.group === 'Actions')), [['act-scan', 3]]);
  assert.deepEqual(brief(shown({ query: 'settings' })), [['go-settings', 3.5]]);
  assert.deepEqual(p.GO_TO.map((g) => g.room), ['today', 'review', 'projects', 'space', 'speed', 'keys', 'agents', 'aiweek', 'snippets', 'history', 'settings']);
  // Space is always reachable, whatever its plans hold.
  assert.deepEqual(brief(shown({ query: 'caches' }).filter((i) => i.group === 'Go to')), [['go-space', 1.5]]);
});

test('the selection stops at both ends', () => {
  assert.equal(p.moveSelection(0, 'ArrowUp', 3), 0);
  assert.equal(p.moveSelection(2, 'ArrowDown', 3), 2);
  assert.equal(p.moveSelection(1, 'ArrowDown', 3), 2);
  assert.equal(p.moveSelection(0, 'ArrowDown', 0), 0);
});

// ---- In Chromium ----------------------------------------------------------------------------

let w;
let ui;
let hold;
before(async () => {
  // Cursor isn't installed here: the palette names the editor that is.
  w = await openWorld({ scan: true, args: () => ['--missing-apps', 'cursor.desktop'] });
  ({ hold } = gate(w.host));
  ui = await openWindows({ host: w.host, timers: true });
  await ui.page.waitForSelector('nav.sidebar');
});
after(async () => {
  await ui?.close();
  await w?.close();
});

const palette = (page) => page.locator('[role="dialog"][aria-label="Find anything"]');
async function openPalette(page) {
  await page.keyboard.press('Control+k');
  await palette(page).waitFor();
}

test('Ctrl-K opens it; Escape closes it and nothing behind reacts', async () => {
  const { page } = ui;
  await openPalette(page);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Find a project, port, snippet or room');
  // The library's starter snippets are there from the start, once the palette has read them.
  await page.locator('.palette-item[data-id^="snip-"]').first().waitFor();
  // A server the machine runs beside the test (a developer's own) may show under Ports, first;
  // the other groups are the test world's.
  const groups = await page.$$eval('.palette-group', (els) => els.map((e) => e.textContent));
  assert.deepEqual(groups.filter((g) => g !== 'Ports'), ['Actions', 'Projects', 'Snippets', 'Go to']);
  assert.ok(!groups.includes('Ports') || groups[0] === 'Ports', groups.join(', '));
  await shot(page, 'palette-empty');
  await page.keyboard.press('Escape');
  await palette(page).waitFor({ state: 'detached' });
  assert.equal(await page.locator('.sheet').count(), 0);
});

test('a project is found by name and Return opens it in Projects', async () => {
  const { page } = ui;
  await openPalette(page);
  await page.keyboard.type('shop');
  await page.locator('.palette-item[data-id^="proj-"]').first().waitFor();
  assert.match(await text(page, '.palette-item[aria-selected="true"]'), /^shop active · /);
  await shot(page, 'palette-project');
  await page.keyboard.press('Enter');
  await palette(page).waitFor({ state: 'detached' });
  await page.waitForSelector('.projects-room');
});

test('ports: a free port names the first free one, and no code search goes out', async () => {
  const { page } = ui;
  const before = ui.sent('search_code').length;
  await openPalette(page);
  await page.keyboard.type(':47');
  assert.match(await text(page, '.palette-item'), /^:47 is free Nothing is listening on it\. The first free port from 3000 is :\d+\.$/);
  await page.clock.runFor(1000);
  assert.equal(ui.sent('search_code').length, before);
  await page.keyboard.press('Escape');
});

test('a port is asked about when it is typed: a server started after the palette opened is found', async () => {
  const { page } = ui;
  // The page's clock stands still (no poll of the process list comes): only asking when the
  // port is typed can find this server.
  await pauseClock(page);
  await openPalette(page);
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1'], { cwd: w.projects.shop, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const port = await new Promise((ok, fail) => {
      let out = '';
      server.stdout.on('data', (d) => {
        out += d;
        const m = / port (\d+) /.exec(out);
        if (m) ok(Number(m[1]));
      });
      server.on('exit', () => fail(new Error(`the server ended: ${out}`)));
    });
    // The app lists it (what the palette will be told once it asks).
    await until(async () => (await w.host.request('main', 'running')).value.some((p) => p.ports.includes(port)));
    await page.keyboard.type(`:${port}`);
    const answer = page.locator(`.palette-item[data-id="port-${port}"]`, { hasText: `:${port} is used by shop` });
    await answer.waitFor({ timeout: 30_000 }).catch(async () => {
      assert.fail(`waited for ":${port} is used by shop"; the palette shows: ${await text(page, '.palette')}`);
    });
    await shot(page, 'palette-port-used');
  } finally {
    server.kill('SIGKILL');
    await page.keyboard.press('Escape');
    await page.clock.resume();
  }
});

test('snippets come from the library: Return copies one and counts its use', async () => {
  const { page } = ui;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  const saved = await w.host.request('main', 'snippets_save', {
    library: { version: 1, snippets: [{ trigger: ';scope', text: 'Stay inside the files I named.', kind: 'prompt', uses: 0 }] },
  });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await openPalette(page);
  await page.keyboard.type('scope');
  const item = page.locator('.palette-item[data-id="snip-;scope"]');
  await item.waitFor();
  assert.match(await item.innerText(), /;scope[\s\S]*Stay inside the files I named\./);
  assert.match(await text(page, '.palette-item[aria-selected="true"]'), /^;scope /);
  await shot(page, 'palette-snippet');
  await page.keyboard.press('Enter');
  await palette(page).waitFor({ state: 'detached' });
  await page.locator('.toast', { hasText: /^Copied ;scope\.$/ }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Stay inside the files I named.');
  const uses = await until(async () => {
    const got = await w.host.request('main', 'snippets_get');
    return got.value.snippets.find((x) => x.trigger === ';scope')?.uses === 1;
  });
  assert.equal(uses, true);
});

test('"New snippet" opens the Snippets screen with an empty editor', async () => {
  const { page } = ui;
  await openPalette(page);
  await page.keyboard.type('new snippet');
  await page.locator('.palette-item[data-id="act-snippet"][aria-selected="true"]').waitFor();
  await page.keyboard.press('Enter');
  await palette(page).waitFor({ state: 'detached' });
  await page.waitForSelector('.snippets-room');
  await page.waitForSelector('.sheet h2:has-text("New snippet")');
  assert.equal(await page.inputValue('.sheet .name-input'), '');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.sheet', { state: 'detached' });
  // A second ask opens it again: each one is a new request.
  await openPalette(page);
  await page.keyboard.type('new snippet');
  await page.locator('.palette-item[data-id="act-snippet"][aria-selected="true"]').waitFor();
  await page.keyboard.press('Enter');
  await page.waitForSelector('.sheet h2:has-text("New snippet")');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.sheet', { state: 'detached' });
});

test('one code search after the pause, for the last query only', async () => {
  const { page } = ui;
  const before = ui.sent('search_code').length;
  // A second past the page's own time (an earlier test's runFor put it ahead of this process's).
  await pauseClock(page);
  await openPalette(page);
  await page.keyboard.type('export');
  // Typed while the page's clock stood still: no search yet, and one after the pause.
  await page.clock.runFor(250);
  assert.equal(ui.sent('search_code').length, before);
  await page.clock.runFor(750);
  await page.locator('.palette-item[data-id^="code-"]').first().waitFor();
  const sent = ui.sent('search_code').slice(before);
  assert.deepEqual(sent.map((s) => s.args), [{ query: 'export' }]);
  assert.match(await text(page, '.palette-item[data-id="code-0"]'), /^\w+ · src\/index\.ts:1 export const name/);
  assert.equal(await text(page, '.palette-item[data-id="code-0"] .kbd'), '↵ open in VS Code');
  await shot(page, 'palette-code');
  await page.keyboard.press('Escape');
  assert.deepEqual(ui.problems, []);
});

test('while the code search is out, the palette says it searches, never "Nothing matches."', async () => {
  const { page } = ui;
  const release = hold('search_code');
  await pauseClock(page);
  await openPalette(page);
  await page.keyboard.type('zqxj');
  // Before the pause ends and while the answer is out: the sign, and no verdict yet.
  const searching = page.locator('.palette-searching[role="status"]');
  await searching.waitFor();
  assert.equal(await searching.innerText(), 'Searching your code…');
  assert.equal(await page.locator('.palette-none').count(), 0);
  await page.clock.runFor(1000);
  await until(() => ui.sent('search_code').some((s) => s.args.query === 'zqxj'));
  assert.equal(await page.locator('.palette-none').count(), 0);
  await shot(page, 'palette-searching');
  // The answer (no lines) ends the search: now nothing matches.
  release();
  await page.locator('.palette-none', { hasText: 'Nothing matches.' }).waitFor();
  assert.equal(await searching.count(), 0);
  await page.keyboard.press('Escape');
  await palette(page).waitFor({ state: 'detached' });
});

test('Go to reaches Space, on its caches, from anywhere', async () => {
  const { page } = ui;
  await openPalette(page);
  await page.keyboard.type('space');
  await page.locator('.palette-item[data-id="go-space"][aria-selected="true"]').waitFor();
  await page.keyboard.press('Enter');
  await page.waitForSelector('.space-room.space-caches');
  // Its switch leads to the other two views.
  assert.equal(await page.getAttribute('.space-nav .switch button:has-text("Caches")', 'aria-pressed'), 'true');
  await page.click('.space-nav .switch button:has-text("Worktrees")');
  await page.waitForSelector('.space-room.space-worktrees');
  await page.click('.space-nav .switch button:has-text("Sleeping projects")');
  await page.waitForSelector('.space-room.space-sleeping');
  assert.deepEqual(ui.problems, []);
});
