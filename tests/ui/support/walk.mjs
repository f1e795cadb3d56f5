// Every place of the app a person can see, as a list a test walks: the rooms of the main
// window, the sheets drawn over them, the palette and What's new, the empty state, the first
// run, and the other three windows. `walkAll(visit)` opens the worlds the places need, opens
// each place in turn, calls `visit(place, page)` while it is open and closes it again; a check
// over every screen (words, accessibility, screenshots) is one callback.
//
// A place is `{name, world, window, open(w), close(w)}`: `world` names the world it needs
// ('app': the walk's projects, scanned; 'first': a home that was never scanned), `window` the
// window it shows in, `open` brings it up from the main window at rest (a room, no sheet, no
// palette) and resolves to its page when it has settled, `close` brings the window back to
// rest. `w` is what `openWalk` answers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openWindows, openWorld, until, within } from './app.mjs';
import { daysAgo, writeFile } from './fixtures.mjs';
import { agentCommit, buildSpaceProjects, leakyProject } from './projects.mjs';

// The screens' projects with the Space room's caches, a Time Machine with a backup disk and
// Spotlight in the tool folder, a project that committed a key and pushed it, an agent's
// commit in notes ten minutes ago, a snippet library with a group, and an agents' home (MCP
// servers, an old chat log): every room then has something to show.
export function walkProjects(world) {
  const p = buildSpaceProjects(world, { tmutil: true });
  writeFile(join(p.tools, 'mdutil'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(p.tools, 'mdutil'), 0o755);
  const leaky = leakyProject(world, p.code).dir;
  agentCommit(p.notes);

  writeFile(
    join(world.home, '.claude.json'),
    JSON.stringify({ mcpServers: { files: { command: 'npx', args: ['files-mcp'] }, docs: { type: 'http', url: 'https://docs.example.com/mcp' } } }),
  );
  writeFile(join(world.home, '.claude', 'projects', '-code-shop', 'old.jsonl'), 'x'.repeat(3000), daysAgo(200));
  writeFile(
    join(world.state, 'snippets.json'),
    JSON.stringify({
      version: 1,
      snippets: [
        { trigger: ';scope', text: 'Only change what I asked for.', kind: 'prompt', uses: 4 },
        { trigger: ';review', text: 'Review this diff. Be brief.', kind: 'prompt', uses: 2 },
        { trigger: ';fix', text: 'Find the cause first.', kind: 'prompt', uses: 1, group: 'Debugging' },
        { trigger: ';ship', text: '🚀', kind: 'emoji', uses: 1 },
      ],
    }),
  );
  mkdirSync(join(world.home, 'Downloads'), { recursive: true });
  chmodSync(p.tools, 0o755);
  return { ...p, leaky };
}

// Waits until every command the pages sent has its answer and the page has painted twice.
async function settled(w, page) {
  await until(() => w.windows.sent.every((s) => s.reply !== undefined), {
    what: 'the answers to every command the pages sent',
    saw: () => `no answer yet to ${JSON.stringify(w.windows.sent.filter((s) => s.reply === undefined).map((s) => s.cmd))}`,
  });
  await within(page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)))), 'two paints of the page');
}

// The main window at rest: no sheet, no palette, no What's new.
async function atRest(page) {
  await page.waitForSelector('.sheet', { state: 'detached' });
  await page.waitForSelector('.palette', { state: 'detached' });
}

async function room(w, id, ready) {
  const page = w.main;
  if (id === 'today' || (await page.locator(`.side-item[data-room="${id}"]`).count()) === 0) {
    await w.host.request('main', 'open_room', { room: id });
  } else {
    await page.click(`.side-item[data-room="${id}"]`);
  }
  await page.waitForSelector(ready);
  await settled(w, page);
  return page;
}

async function inspect(w, name) {
  const page = await room(w, 'projects', '.ptable');
  await page.click(`.ptable tbody tr:has-text("${name}") .prow`);
  await page.locator(`aside[aria-label="${name} details"]`).waitFor();
  await settled(w, page);
  return page;
}

// Clicks `click` and waits for what it opens (by default a sheet's title) to settle.
async function opened(w, page, click, ready = '.sheet h2') {
  await page.click(click);
  await page.waitForSelector(ready);
  await settled(w, page);
  return page;
}

// Closes a sheet by its closing button, else with Escape (a room with no sheet ignores it).
async function closeSheet(w) {
  const page = w.main;
  const close = page.locator('.sheet .sheet-foot .btn').filter({ hasText: /^(Cancel|Close|Done|Got it|Later)$/ }).last();
  if ((await close.count()) > 0 && (await close.isEnabled())) await close.click();
  else await page.keyboard.press('Escape');
  await atRest(page);
}

async function palette(w, query) {
  const page = w.main;
  await page.keyboard.down('Control');
  await page.keyboard.press('k');
  await page.keyboard.up('Control');
  await page.waitForSelector('.palette input');
  if (query) await page.fill('.palette input', query);
  await page.waitForSelector('.palette-list, .palette .empty');
  await settled(w, page);
  return page;
}

async function escape(w) {
  await w.main.keyboard.press('Escape');
  await atRest(w.main);
}

const event = (page, name, payload) => page.evaluate(([n, p]) => window.__dp_event(n, p), [name, payload]);

// A place of the scanned world's main window (closed by its sheet's closing button, else
// Escape), of the first run, or of another window.
const main = (name, open, close = closeSheet) => ({ name, world: 'app', window: 'main', open, close });
const first = (name, open, close = async () => {}) => ({ name, world: 'first', window: 'main', open, close });
const other = (window, name, open, close = async () => {}) => ({ name, world: 'app', window, open, close });
// A room, settled once `ready` shows; a sheet opened from one with a click on `click`.
const inRoom = (name, id, ready) => main(name, (w) => room(w, id, ready));
const sheetIn = (name, id, ready, click, shown) => main(name, async (w) => opened(w, await room(w, id, ready), click, shown));
// A room with a switch flipped on with a click on `on` (settled once `ready` shows), and back
// with one on `off` when it closes.
const flipped = (name, [id, roomReady], on, ready, off) =>
  main(
    name,
    async (w) => opened(w, await room(w, id, roomReady), on, ready),
    (w) => w.main.click(off),
  );

// Today's plan `plan` opened (the Space room, or the sheet a plan opens).
async function plan(w, id, ready) {
  const page = await room(w, 'today', '.today-band');
  await page.click(`.sticker[data-plan="${id}"] button`);
  await page.waitForSelector(ready);
  await settled(w, page);
  return page;
}

// The test's own web server's row, by its pid (the machine may run other servers of that name).
const devRow = (w) => `.proc-row[data-pid="${w.devPid}"]`;

// The running processes listed, with the test's web server's row open.
async function running(w) {
  const row = devRow(w);
  const page = await room(w, 'speed', '.speed-room');
  if (!(await page.locator(row).isVisible())) await page.click('.running summary');
  await page.waitForSelector(row);
  if ((await page.locator(`${row} .btn:has-text("Stop it anyway…")`).count()) === 0) await page.click(`${row} .proc-name`);
  await settled(w, page);
  return page;
}

const SNIPPETS = ['snippets', '.snippets-room .prompt-card'];
const SEND = '.room-actions .btn:has-text("Use in Claude Code…")';

export const PLACES = [
  // ---- The first run, in a home that was never scanned --------------------------------------
  first('first run: welcome', async (w) => (await w.main.waitForSelector('.onb-welcome'), w.main)),
  first('first run: folders', async (w) => {
    await w.main.click('.onb-welcome .btn.primary');
    await w.main.waitForSelector('.folder');
    await settled(w, w.main);
    return w.main;
  }),
  first(
    'first run: scan',
    async (w) => {
      w.windows.hold('scan://done');
      const scanned = w.host.nextEvent('scan://done');
      await w.main.click('.onb-actions .btn.primary');
      await w.main.waitForSelector('.onb-scan');
      await scanned;
      return w.main;
    },
    (w) => w.windows.release('scan://done'),
  ),
  first(
    'first run: reveal',
    async (w) => {
      await w.main.waitForSelector('.onb-reveal');
      await settled(w, w.main);
      return w.main;
    },
    async (w) => {
      await w.main.click('.onb-reveal .btn.primary');
      await w.main.waitForSelector('nav.sidebar');
      await settled(w, w.main);
    },
  ),

  // ---- The rooms ------------------------------------------------------------------------------
  inRoom('Today', 'today', '.today-band'),
  inRoom('Weekly review', 'review', '.review-room'),
  inRoom('Projects', 'projects', '.ptable'),
  flipped('Projects: graveyard', ['projects', '.ptable'], '.switch button:has-text("Graveyard")', '.graveyard .stone', '.switch button:has-text("List")'),
  main('Projects: inspector of a project only here', (w) => inspect(w, 'lonely')),
  main('Projects: inspector of a dead project', (w) => inspect(w, 'deadapp')),
  main('Space: sleeping', (w) => plan(w, 'sleeping', '.space-room')),
  main('Space: caches', (w) => plan(w, 'caches', '.space-caches .cache-row')),
  main('Space: worktrees', async (w) => opened(w, await plan(w, 'caches', '.space-caches .cache-row'), '.space-nav button:has-text("Worktrees")', '.space-room.space-worktrees')),
  inRoom('Speed', 'speed', '.speed-room'),
  main('Speed: everything running', running),
  inRoom('Safety', 'keys', '.safety-room .check-row'),
  inRoom('AI agents', 'agents', '.agents-room'),
  inRoom('AI week', 'aiweek', '.aiweek-room'),
  inRoom('Snippets', ...SNIPPETS),
  flipped('Snippets: emoji book', SNIPPETS, '.snippets-toolbar .switch button:has-text("Emoji")', '.emoji-book .emoji-tab', '.snippets-toolbar .switch button:has-text("Prompts")'),
  inRoom('History', 'history', '.history-room .hist-row'),
  inRoom('Settings', 'settings', '.settings-room'),
  main(
    'Settings: typing shortcuts on',
    async (w) => {
      const page = await room(w, 'settings', '.settings-room');
      await w.host.confirm('yes');
      await page.getByLabel('Expand snippets as you type').click();
      await page.waitForSelector('.set-note, .set-status');
      await settled(w, page);
      return page;
    },
    async (w) => {
      await w.main.getByLabel('Expand snippets as you type').click();
      await settled(w, w.main);
    },
  ),
  main(
    'the empty state',
    async (w) => {
      const page = await room(w, 'today', '.today-band');
      // Every report read fails from now on, as a damaged cache would.
      await page.evaluate(() => {
        const dp = window.webkit.messageHandlers.dp;
        window.__walk_real_post = dp.postMessage;
        dp.postMessage = (m) => (m.cmd === 'report_get' ? Promise.resolve({ ok: false, error: 'The scan cache is damaged.' }) : window.__walk_real_post(m));
      });
      await event(page, 'scan://done', null);
      await page.waitForSelector('.empty-state');
      await page.waitForSelector('.toast', { state: 'detached', timeout: 6000 });
      return page;
    },
    async (w) => {
      await w.main.evaluate(() => (window.webkit.messageHandlers.dp.postMessage = window.__walk_real_post));
      await event(w.main, 'scan://done', null);
      await w.main.waitForSelector('.today-band');
      await settled(w, w.main);
    },
  ),

  // ---- The palette and What's new ---------------------------------------------------------------
  main('the palette', (w) => palette(w, ''), escape),
  main('the palette: a project', (w) => palette(w, 'shop'), escape),
  sheetIn("What's new", 'settings', '.settings-room', '.settings-room .btn:has-text("What\'s new")', '.sheet h2'),

  // ---- The sheets ---------------------------------------------------------------------------
  sheetIn('sheet: clean', 'projects', '.ptable', '.room-actions .btn.primary', '.sheet .btn.danger'),
  sheetIn('sheet: undo', 'history', '.history-room .hist-row', '.hist-row .btn:has-text("Undo…")', '.sheet h2'),
  sheetIn('sheet: move agents’ data to the Trash', 'agents', '.agents-room .data-row', '.data-card .data-row .btn', '.sheet h2'),
  sheetIn('sheet: instructions', 'agents', '.instructions-card .project-row', '.instructions-card .project-row .btn', '.sheet.wide h2'),
  main('sheet: share', async (w) => {
    const page = await palette(w, 'Share my graveyard');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.sheet .share-preview img');
    await settled(w, page);
    return page;
  }),
  sheetIn('sheet: new snippet', ...SNIPPETS, '.room-actions .btn:has-text("New snippet")'),
  sheetIn('sheet: snippet packs', ...SNIPPETS, '.ideas .link-btn:has-text("All packs")', '.pack-row'),
  sheetIn('sheet: send snippets', ...SNIPPETS, SEND, '.send-choice'),
  main('sheet: slash commands', async (w) => {
    const page = await opened(w, await room(w, ...SNIPPETS), SEND, '.send-choice');
    return opened(w, page, '.send-choice:has-text("Slash commands in Claude Code")', '.export-result');
  }),
  main('sheet: backup without gh', async (w) => opened(w, await inspect(w, 'lonely'), 'aside button:has-text("Back up to GitHub…")')),
  main('sheet: agent undo', async (w) => opened(w, await inspect(w, 'notes'), 'aside button:has-text("Undo recent changes…")', '.sheet .undo-plan')),
  main('sheet: clear caches', async (w) => opened(w, await plan(w, 'caches', '.space-caches .cache-row'), '.room-head .btn.primary', '.sheet .btn.danger')),
  main('sheet: stop', async (w) => opened(w, await running(w), `${devRow(w)} .btn:has-text("Stop it anyway…")`, '.sheet .btn.danger')),

  // ---- The other windows -------------------------------------------------------------------
  other('menubar', 'menu-bar panel', async (w) => {
    await w.pages.menubar.waitForSelector('.disk-card');
    await settled(w, w.pages.menubar);
    return w.pages.menubar;
  }),
  other('picker', 'picker', async (w) => {
    await w.pages.picker.waitForSelector('.picker-row');
    await settled(w, w.pages.picker);
    return w.pages.picker;
  }),
  other(
    'picker',
    'picker: emoji',
    async (w) => {
      const page = w.pages.picker;
      await page.fill('.picker-search input', 'party');
      await page.waitForSelector('.picker-head:has-text("Emoji")');
      await settled(w, page);
      return page;
    },
    (w) => w.pages.picker.fill('.picker-search input', ''),
  ),
  other('picker', 'picker: copied', async (w) => {
    const page = w.pages.picker;
    await page.fill('.picker-search input', 'party');
    await page.waitForSelector('.picker-head:has-text("Emoji")');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.picker-note');
    return page;
  }),
  other('suggest', 'suggestions', async (w) => {
    const page = w.pages.suggest;
    await event(page, 'suggest://items', {
      kind: 'snippets',
      items: [
        { label: ';scope', detail: 'Before you change anything, list the files you will touch.' },
        { label: ';review', detail: 'Review this diff. Be brief.' },
      ],
      selected: 0,
    });
    await page.waitForSelector('[role=listbox][aria-label="Suggestions"]');
    return page;
  }),
];

// Opens the world one stage of the walk needs, with all four windows on it.
export async function openWalk(world) {
  let dev = null;
  const first = world === 'first';
  const w = await openWorld({
    build: (wd) => {
      const p = walkProjects(wd);
      if (!first) dev = spawn('python3', ['-m', 'http.server', '0', '--bind', '127.0.0.1'], { cwd: p.shop, stdio: 'ignore' });
      return p;
    },
    scan: !first,
    args: (_, p) => ['--tools', p.tools],
  });
  if (!first) {
    // A past clean for History and its undo, and a key check for Safety.
    const sleepy = w.projects.sleepy;
    const preview = await w.host.request('main', 'clean_preview', { names: [sleepy], worktrees: false, sleeping: true });
    assert.equal(preview.ok, true, JSON.stringify(preview));
    await w.host.confirm('yes');
    const cleaned = w.host.nextEvent('clean://done');
    assert.equal((await w.host.request('main', 'clean_run', { token: preview.value.token })).ok, true);
    await cleaned;
    const checked = w.host.nextEvent('leaks://done');
    assert.equal((await w.host.request('main', 'leaks_check')).ok, true);
    await checked;
  }
  const ui = await openWindows({ host: w.host, labels: ['main', 'menubar', 'picker', 'suggest'] });
  await ui.browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const main = ui.page;
  await main.waitForSelector(first ? '.onb-welcome' : 'nav.sidebar');
  return {
    world: w.world,
    projects: w.projects,
    host: w.host,
    windows: ui.windows,
    pages: { main, menubar: ui.windows.page('menubar'), picker: ui.windows.page('picker'), suggest: ui.windows.page('suggest') },
    main,
    devPid: dev?.pid,
    problems: ui.problems,
    async close() {
      dev?.kill('SIGKILL');
      await ui.close();
      await w.close();
    },
  };
}

// Opens each place of `places` in turn (grouped by world, in list order) and calls
// `visit(place, page)` while it is open.
export async function walkAll(visit, places = PLACES) {
  for (const world of ['first', 'app']) {
    const here = places.filter((p) => p.world === world);
    if (here.length === 0) continue;
    const w = await openWalk(world);
    try {
      for (const place of here) {
        const page = await place.open(w);
        await visit(place, page, w);
        await place.close(w);
      }
      assert.deepEqual(w.problems, [], 'nothing went wrong on any page');
    } finally {
      await w.close();
    }
  }
}
