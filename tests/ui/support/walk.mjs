// Every place of the app a person can see, as a list a test walks: the rooms of the main
// window, the sheets drawn over them, the palette and What's new, the empty state, the first
// run, and the other three windows. `walkAll(visit)` opens the worlds the places need, opens
// each place in turn, calls `visit(place, page)` while it is open and closes it again; a check
// over every screen (words, accessibility, screenshots) is one callback.
//
// A place is `{name, world, window, open(w), close?(w)}`: `world` names the world it needs
// ('app': the walk's projects, scanned; 'first': a home that was never scanned), `window` the
// window it shows in, `open` brings it up from the main window at rest (a room, no sheet, no
// palette) and resolves when it has settled, `close` brings the window back to rest (by
// default: a sheet's Cancel or Close, else Escape). `w` is what `openWalk` answers.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { randomInt } from 'node:crypto';
import { openWindows, openWorld, until } from './app.mjs';
import { daysAgo, gitOut, gitRepo, writeFile } from './fixtures.mjs';
import { buildSpaceProjects } from './projects.mjs';

// An OpenAI project key in the issuer's format, made here and never printed.
const ALNUM = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
const KEY = 'sk-proj-' + Array.from({ length: 32 }, () => ALNUM[randomInt(ALNUM.length)]).join('');

// The screens' projects with the Space room's caches, a project that committed a key and
// pushed it, an agent's commit in notes ten minutes ago, and an agents' home (MCP servers, an
// old chat log): every room then has something to show.
export function walkProjects(world) {
  const p = buildSpaceProjects(world);
  const leaky = join(p.code, 'leaky');
  gitRepo(leaky, [
    { file: 'README.md', message: 'Start', date: daysAgo(3) },
    { file: 'config.js', text: `export const key = "${KEY}";\n`, message: 'Add config', date: daysAgo(2) },
  ]);
  const bare = join(world.root, 'remotes', 'leaky.git');
  execFileSync('git', ['init', '-q', '--bare', bare]);
  gitOut(leaky, ['remote', 'add', 'origin', bare]);
  gitOut(leaky, ['push', '-q', '-u', 'origin', 'main']);

  const when = new Date(Date.now() - 10 * 60_000).toISOString();
  writeFile(join(p.notes, 'src', 'agent.ts'), 'export const agent = 1;\n');
  gitOut(p.notes, ['add', 'src/agent.ts']);
  execFileSync('git', ['commit', '-q', '-m', 'agent: add agent.ts'], {
    cwd: p.notes,
    env: { ...process.env, GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when, GIT_AUTHOR_NAME: 'A', GIT_AUTHOR_EMAIL: 'a@example.com', GIT_COMMITTER_NAME: 'A', GIT_COMMITTER_EMAIL: 'a@example.com' },
  });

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
  await until(() => w.windows.sent.every((s) => s.reply !== undefined));
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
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

// Opens a sheet with a click and waits for its title (and for `ready` inside it, if given).
async function sheet(w, page, click, ready = '.sheet h2') {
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

export const PLACES = [
  // ---- The first run, in a home that was never scanned --------------------------------------
  { name: 'first run: welcome', world: 'first', window: 'main', open: async (w) => (await w.main.waitForSelector('.onb-welcome'), w.main), close: async () => {} },
  {
    name: 'first run: folders',
    world: 'first',
    window: 'main',
    open: async (w) => {
      await w.main.click('.onb-welcome .btn.primary');
      await w.main.waitForSelector('.folder');
      await settled(w, w.main);
      return w.main;
    },
    close: async () => {},
  },
  {
    name: 'first run: scan',
    world: 'first',
    window: 'main',
    open: async (w) => {
      w.windows.hold('scan://done');
      w.scanned = w.host.nextEvent('scan://done');
      await w.main.click('.onb-actions .btn.primary');
      await w.main.waitForSelector('.onb-scan, .scan-step, .step-marks li:nth-child(2)[aria-current="step"]');
      await w.scanned;
      return w.main;
    },
    close: async (w) => w.windows.release('scan://done'),
  },
  {
    name: 'first run: reveal',
    world: 'first',
    window: 'main',
    open: async (w) => {
      await w.main.waitForSelector('.onb-reveal');
      await settled(w, w.main);
      return w.main;
    },
    close: async (w) => {
      await w.main.click('.onb-reveal .btn.primary');
      await w.main.waitForSelector('nav.sidebar');
      await settled(w, w.main);
    },
  },

  // ---- The rooms ------------------------------------------------------------------------------
  { name: 'Today', world: 'app', window: 'main', open: (w) => room(w, 'today', '.today-band') },
  { name: 'Weekly review', world: 'app', window: 'main', open: (w) => room(w, 'review', '.review-room') },
  { name: 'Projects', world: 'app', window: 'main', open: (w) => room(w, 'projects', '.ptable') },
  {
    name: 'Projects: graveyard',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await room(w, 'projects', '.ptable');
      await page.click('.switch button:has-text("Graveyard")');
      await page.waitForSelector('.graveyard .stone');
      return page;
    },
    close: (w) => w.main.click('.switch button:has-text("List")'),
  },
  { name: 'Projects: inspector of a project only here', world: 'app', window: 'main', open: (w) => inspect(w, 'lonely') },
  { name: 'Projects: inspector of a dead project', world: 'app', window: 'main', open: (w) => inspect(w, 'deadapp') },
  {
    name: 'Space: sleeping',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await room(w, 'today', '.today-band');
      await page.click('.sticker[data-plan="sleeping"] button');
      await page.waitForSelector('.space-room');
      await settled(w, page);
      return page;
    },
  },
  {
    name: 'Space: caches',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await room(w, 'today', '.today-band');
      await page.click('.sticker[data-plan="caches"] button');
      await page.waitForSelector('.space-caches .cache-row');
      await settled(w, page);
      return page;
    },
  },
  { name: 'Speed', world: 'app', window: 'main', open: (w) => room(w, 'speed', '.speed-room') },
  {
    name: 'Speed: everything running',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await room(w, 'speed', '.speed-room');
      await page.click('.running summary');
      await page.waitForSelector('.proc-row:has-text("http.server")', { timeout: 60_000 });
      await page.click('.proc-row:has-text("http.server") .proc-name');
      await settled(w, page);
      return page;
    },
  },
  { name: 'Safety', world: 'app', window: 'main', open: (w) => room(w, 'keys', '.safety-room .check-row') },
  { name: 'AI agents', world: 'app', window: 'main', open: (w) => room(w, 'agents', '.agents-room') },
  { name: 'AI week', world: 'app', window: 'main', open: (w) => room(w, 'aiweek', '.aiweek-room') },
  { name: 'Snippets', world: 'app', window: 'main', open: (w) => room(w, 'snippets', '.snippets-room .prompt-card') },
  {
    name: 'Snippets: emoji book',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await room(w, 'snippets', '.snippets-room .prompt-card');
      await page.click('.snippets-toolbar .switch button:has-text("Emoji")');
      await page.waitForSelector('.emoji-book .emoji-tab');
      await settled(w, page);
      return page;
    },
    close: (w) => w.main.click('.snippets-toolbar .switch button:has-text("Prompts")'),
  },
  { name: 'History', world: 'app', window: 'main', open: (w) => room(w, 'history', '.history-room .hist-row') },
  { name: 'Settings', world: 'app', window: 'main', open: (w) => room(w, 'settings', '.settings-room') },
  {
    name: 'Settings: typing shortcuts on',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await room(w, 'settings', '.settings-room');
      await w.host.confirm('yes');
      await page.getByLabel('Expand snippets as you type').click();
      await page.waitForSelector('.set-note, .set-status');
      await settled(w, page);
      return page;
    },
    close: async (w) => {
      await w.main.getByLabel('Expand snippets as you type').click();
      await settled(w, w.main);
    },
  },
  {
    name: 'the empty state',
    world: 'app',
    window: 'main',
    open: async (w) => {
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
    close: async (w) => {
      await w.main.evaluate(() => (window.webkit.messageHandlers.dp.postMessage = window.__walk_real_post));
      await event(w.main, 'scan://done', null);
      await w.main.waitForSelector('.today-band');
      await settled(w, w.main);
    },
  },

  // ---- The palette and What's new ---------------------------------------------------------------
  { name: 'the palette', world: 'app', window: 'main', open: (w) => palette(w, ''), close: escape },
  { name: 'the palette: a project', world: 'app', window: 'main', open: (w) => palette(w, 'shop'), close: escape },
  {
    name: "What's new",
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await room(w, 'settings', '.settings-room');
      await page.click('.settings-room .btn:has-text("What\'s new")');
      await page.waitForSelector('.sheet h2');
      return page;
    },
    close: async (w) => {
      await w.main.click('.sheet .btn:has-text("Got it")');
      await atRest(w.main);
    },
  },

  // ---- The sheets ---------------------------------------------------------------------------
  {
    name: 'sheet: clean',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await room(w, 'projects', '.ptable'), '.room-actions .btn.primary', '.sheet .btn.danger'),
    close: closeSheet,
  },
  {
    name: 'sheet: undo',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await room(w, 'history', '.history-room .hist-row'), '.hist-row .btn:has-text("Undo…")', '.sheet h2'),
    close: closeSheet,
  },
  {
    name: 'sheet: move agents’ data to the Trash',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await room(w, 'agents', '.agents-room .data-row'), '.data-card .data-row .btn', '.sheet h2'),
    close: closeSheet,
  },
  {
    name: 'sheet: instructions',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await room(w, 'agents', '.instructions-card .project-row'), '.instructions-card .project-row .btn', '.sheet.wide h2'),
    close: closeSheet,
  },
  {
    name: 'sheet: share',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await palette(w, 'Share my graveyard');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.sheet .share-preview img');
      await settled(w, page);
      return page;
    },
    close: closeSheet,
  },
  {
    name: 'sheet: new snippet',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await room(w, 'snippets', '.snippets-room .prompt-card'), '.room-actions .btn:has-text("New snippet")'),
    close: closeSheet,
  },
  {
    name: 'sheet: snippet packs',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await room(w, 'snippets', '.snippets-room .prompt-card'), '.ideas .link-btn:has-text("All packs")', '.pack-row'),
    close: closeSheet,
  },
  {
    name: 'sheet: send snippets',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await room(w, 'snippets', '.snippets-room .prompt-card'), '.room-actions .btn:has-text("Use in Claude Code…")', '.send-choice'),
    close: closeSheet,
  },
  {
    name: 'sheet: slash commands',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await sheet(w, await room(w, 'snippets', '.snippets-room .prompt-card'), '.room-actions .btn:has-text("Use in Claude Code…")', '.send-choice');
      return sheet(w, page, '.send-choice:has-text("Slash commands in Claude Code")', '.export-result');
    },
    close: closeSheet,
  },
  {
    name: 'sheet: backup without gh',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await inspect(w, 'lonely'), 'aside button:has-text("Back up to GitHub…")', '.sheet h2'),
    close: closeSheet,
  },
  {
    name: 'sheet: agent undo',
    world: 'app',
    window: 'main',
    open: async (w) => sheet(w, await inspect(w, 'notes'), 'aside button:has-text("Undo recent changes…")', '.sheet .undo-plan'),
    close: closeSheet,
  },
  {
    name: 'sheet: clear caches',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const page = await room(w, 'today', '.today-band');
      await page.click('.sticker[data-plan="caches"] button');
      await page.waitForSelector('.space-caches .cache-row');
      return sheet(w, page, '.room-head .btn.primary', '.sheet .btn.danger');
    },
    close: closeSheet,
  },
  {
    name: 'sheet: stop',
    world: 'app',
    window: 'main',
    open: async (w) => {
      const row = '.proc-row:has-text("http.server")';
      const stop = `${row} .btn:has-text("Stop it anyway…")`;
      const page = await room(w, 'speed', '.speed-room');
      if (!(await page.locator(row).first().isVisible())) await page.click('.running summary');
      await page.waitForSelector(row, { timeout: 60_000 });
      if ((await page.locator(stop).count()) === 0) await page.click(`${row} .proc-name`);
      return sheet(w, page, stop, '.sheet .btn.danger');
    },
    close: closeSheet,
  },

  // ---- The other windows -------------------------------------------------------------------
  {
    name: 'menu-bar panel',
    world: 'app',
    window: 'menubar',
    open: async (w) => {
      await w.pages.menubar.waitForSelector('.disk-card');
      await settled(w, w.pages.menubar);
      return w.pages.menubar;
    },
    close: async () => {},
  },
  {
    name: 'picker',
    world: 'app',
    window: 'picker',
    open: async (w) => {
      await w.pages.picker.waitForSelector('.picker-row');
      await settled(w, w.pages.picker);
      return w.pages.picker;
    },
    close: async () => {},
  },
  {
    name: 'picker: emoji',
    world: 'app',
    window: 'picker',
    open: async (w) => {
      const page = w.pages.picker;
      await page.fill('.picker-search input', 'party');
      await page.waitForSelector('.picker-head:has-text("Emoji")');
      await settled(w, page);
      return page;
    },
    close: (w) => w.pages.picker.fill('.picker-search input', ''),
  },
  {
    name: 'picker: copied',
    world: 'app',
    window: 'picker',
    open: async (w) => {
      const page = w.pages.picker;
      await page.fill('.picker-search input', 'party');
      await page.waitForSelector('.picker-head:has-text("Emoji")');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.picker-note');
      return page;
    },
    close: async () => {},
  },
  {
    name: 'suggestions',
    world: 'app',
    window: 'suggest',
    open: async (w) => {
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
    },
    close: async () => {},
  },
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
        if (place.close) await place.close(w);
        else if (place.window === 'main') await closeSheet(w);
      }
      assert.deepEqual(w.problems, [], 'nothing went wrong on any page');
    } finally {
      await w.close();
    }
  }
}
