// Accessibility: axe-core over every room, sheet and window of the built interface, in
// Chromium over cmdhost on real fixtures (the screens' projects with caches, a Time Machine
// and Spotlight from the tool folder, a snippet library and an agents' home). No place may
// have a serious or critical violation. Each place is also saved as a screenshot.
import assert from 'node:assert/strict';
import { chmodSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { calm, gate, openWindows, openWorld } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { daysAgo, writeFile } from './support/fixtures.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';
import { buildSpaceProjects } from './support/projects.mjs';

const skip = noDist || noChromium || noBridge || noCmdhost;
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const BLOCKING = new Set(['serious', 'critical']);

// The serious and critical violations on the page as it stands, one line each: the rule,
// its impact and the elements it found.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`) }));
  });
  return found.filter((v) => BLOCKING.has(v.impact)).map((v) => `${v.id} (${v.impact}): ${v.help}\n  ${v.nodes.join('\n  ')}`);
}

// Checks the place and saves it as `name`.
async function check(page, name) {
  await calm(page).catch(() => {});
  await shot(page, name);
  assert.deepEqual(await violations(page), [], name);
}

// The screens' projects with their caches, a backup disk and Spotlight in the tool folder,
// three snippets and an agents' home with an old log.
function a11yWorld(world) {
  const p = buildSpaceProjects(world, { tmutil: true });
  writeFile(join(p.tools, 'mdutil'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(p.tools, 'mdutil'), 0o755);
  writeFile(
    join(world.state, 'snippets.json'),
    JSON.stringify({
      version: 1,
      snippets: [
        { trigger: ';scope', text: 'Only change what I asked for.', kind: 'prompt', uses: 4 },
        { trigger: ';fix', text: 'Find the cause first.', kind: 'prompt', uses: 1, group: 'Debugging' },
        { trigger: ';ship', text: '🚀', kind: 'emoji', uses: 0 },
      ],
    }),
  );
  writeFile(join(world.home, '.claude.json'), JSON.stringify({ mcpServers: { files: { command: 'npx', args: ['files-mcp'] } } }));
  writeFile(join(world.home, '.claude', 'projects', '-code-shop', 'old.jsonl'), 'x'.repeat(3000), daysAgo(200));
  return p;
}

describe('the main window, room by room and sheet by sheet', { skip }, () => {
  let w;
  let ui;
  let page;
  before(async () => {
    w = await openWorld({ build: a11yWorld, scan: true, args: (_, p) => ['--tools', p.tools] });
    gate(w.host);
    ui = await openWindows({ host: w.host });
    page = ui.page;
    await page.waitForSelector('nav.sidebar');
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  const room = async (id, selector) => {
    await w.host.request('main', 'open_room', { room: id });
    await page.waitForSelector(selector);
  };
  const closeSheet = async () => {
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
  };

  test('Today, and its clean sheet', async () => {
    await room('today', '.today .sticker');
    await check(page, 'room-today');
    await page.click('.sticker[data-plan="dead"] button');
    await page.waitForSelector('.sheet .btn.danger');
    await check(page, 'a11y-clean-sheet');
    await closeSheet();
  });

  test('Weekly review', async () => {
    await room('review', '.review-room');
    await check(page, 'room-review');
  });

  test('Projects: the list, the graveyard and the inspector', async () => {
    await room('projects', '.ptable');
    await check(page, 'room-projects');
    await page.click('.switch button:has-text("Graveyard")');
    await page.waitForSelector('.graveyard');
    await check(page, 'a11y-projects-graveyard');
    await page.click('.switch button:has-text("List")');
    await page.click('.ptable tbody tr:has-text("deadapp") .prow');
    await page.waitForSelector('aside[aria-label="deadapp details"]');
    await check(page, 'a11y-projects-inspector');
    // The inspector's sheets: undoing an agent's recent changes, and a backup.
    await page.click('.ptable tbody tr:has-text("notes") .prow');
    await page.click('aside button:has-text("Undo recent changes…")');
    await page.waitForSelector('.sheet .switch');
    await check(page, 'a11y-agent-undo-sheet');
    await closeSheet();
    await page.click('.ptable tbody tr:has-text("lonely") .prow');
    await page.click('aside button:has-text("Back up to GitHub…")');
    await page.waitForSelector('.sheet');
    await check(page, 'a11y-backup-sheet');
    await closeSheet();
  });

  test('Space: caches and their sheet, worktrees, sleeping projects', async () => {
    await room('space', '.space-room.space-caches');
    await check(page, 'room-space');
    await page.click('.space-room .room-actions .btn.primary');
    await page.waitForSelector('.sheet .btn.danger');
    await check(page, 'a11y-caches-sheet');
    await closeSheet();
    await page.click('.space-nav button:has-text("Worktrees")');
    await page.waitForSelector('.space-room.space-worktrees');
    await check(page, 'a11y-space-worktrees');
    await page.click('.space-nav button:has-text("Sleeping projects")');
    await page.waitForSelector('.space-room.space-sleeping .sleep-row');
    await check(page, 'a11y-space-sleeping');
  });

  test('Speed, with everything running open', async () => {
    await room('speed', '.speed-room .speed-card.plan');
    await page.click('.speed-card.running summary');
    await page.waitForSelector('.speed-card.running[open]');
    await check(page, 'room-speed');
  });

  test('Safety', async () => {
    await room('keys', '.safety-room');
    await check(page, 'room-safety');
  });

  test('AI week and its share sheet', async () => {
    await room('aiweek', '.aiweek-room');
    await page.waitForSelector('.aiweek-room .room-head, .aiweek-room .ai-hero');
    await check(page, 'room-aiweek');
    await page.keyboard.press('Control+k');
    await page.keyboard.type('share my graveyard');
    await page.locator('.palette-item[data-id="act-share"][aria-selected="true"]').waitFor();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.sheet .switch');
    await check(page, 'a11y-share-sheet');
    await closeSheet();
  });

  test('Agents and its Trash sheet', async () => {
    await room('agents', '.agents-room .servers-card');
    await check(page, 'room-agents');
    const trash = page.locator('.data-row .btn', { hasText: 'to Trash…' });
    if ((await trash.count()) > 0) {
      await trash.first().click();
      await page.waitForSelector('.sheet');
      await check(page, 'a11y-agents-trash-sheet');
      await closeSheet();
    }
    const draft = page.locator('.instructions-card .project-row .btn');
    if ((await draft.count()) > 0) {
      await draft.first().click();
      await page.waitForSelector('.sheet');
      await check(page, 'a11y-instructions-sheet');
      await closeSheet();
    }
  });

  test('Snippets: prompts, the editor, packs, send, and the emoji book', async () => {
    await room('snippets', '.snippets-room .prompt-card');
    await check(page, 'room-snippets');
    await page.click('.room-actions .btn:has-text("New snippet")');
    await page.waitForSelector('.sheet .name-input');
    await check(page, 'a11y-snippet-editor');
    await closeSheet();
    await page.click('.ideas .link-btn:has-text("All packs")');
    await page.waitForSelector('.sheet');
    await check(page, 'a11y-snippet-packs');
    await closeSheet();
    await page.click('.room-actions .btn:has-text("Use in Claude Code…")');
    await page.waitForSelector('.sheet .send-choice');
    await check(page, 'a11y-snippet-send');
    await closeSheet();
    await page.click('.snippets-toolbar .switch button:has-text("Emoji")');
    await page.waitForSelector('.emoji-tab');
    await check(page, 'a11y-emoji-book');
  });

  test('History and the undo sheet of a real clean', async () => {
    // A clean to take back: the dead project's packages, answered yes.
    await room('today', '.today .sticker');
    await page.click('.sticker[data-plan="dead"] button');
    await page.waitForSelector('.sheet .btn.danger');
    await w.host.confirm('yes');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Freed")');
    await page.click('.sheet-foot .btn:has-text("Done")');
    await room('history', '.history-room .hist-row');
    await check(page, 'room-history');
    await page.click('.hist-row .btn:has-text("Undo…")');
    await page.waitForSelector('.sheet .btn.primary');
    await check(page, 'a11y-undo-sheet');
    await closeSheet();
  });

  test('Settings and What\'s new', async () => {
    await room('settings', '.settings-room #set-about');
    await check(page, 'room-settings');
    await page.click('.set-buttons .btn:has-text("What\'s new")');
    await page.waitForSelector('.sheet');
    await check(page, 'a11y-whats-new');
    await closeSheet();
  });

  test('the palette, empty and searching', async () => {
    await page.keyboard.press('Control+k');
    await page.locator('.palette-item').first().waitFor();
    await check(page, 'a11y-palette');
    await page.keyboard.type('shop');
    await page.locator('.palette-item[data-id^="proj-"]').first().waitFor();
    await check(page, 'a11y-palette-query');
    await page.keyboard.press('Escape');
    assert.deepEqual(ui.problems, []);
  });
});

describe('the first run: welcome, folders and the verdict', { skip }, () => {
  let w;
  let ui;
  let page;
  before(async () => {
    w = await openWorld({ build: buildSpaceProjects });
    ui = await openWindows({ host: w.host });
    page = ui.page;
    await page.waitForSelector('.onb-welcome');
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('the welcome has the focus on its button and a main landmark', async () => {
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Let's look");
    assert.equal(await page.locator('main').count(), 1);
    await check(page, 'onboarding-welcome');
  });

  test('the folders step and the verdict', async () => {
    await page.click('.onb-welcome .btn:has-text("Let\'s look")');
    await page.waitForSelector('.onb-folders input[type="checkbox"]');
    await check(page, 'onboarding-folders');
    await page.click('.onb-folders .btn.primary');
    await page.waitForSelector('.onb-reveal');
    await check(page, 'onboarding-reveal');
    assert.deepEqual(ui.problems, []);
  });
});

describe('the other windows: menu-bar panel, picker and suggestion list', { skip }, () => {
  let w;
  let ui;
  before(async () => {
    w = await openWorld({ scan: true });
    ui = await openWindows({ host: w.host, labels: ['menubar', 'picker', 'suggest'] });
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('each window has no serious or critical violation', async () => {
    const menubar = ui.windows.page('menubar');
    await menubar.waitForSelector('.disk-card');
    await menubar.waitForFunction(() => /^scanned /.test(document.querySelector('.mb-scanned')?.textContent ?? ''));
    await check(menubar, 'a11y-menubar');
    const picker = ui.windows.page('picker');
    await picker.waitForSelector('input');
    await check(picker, 'a11y-picker');
    const suggest = ui.windows.page('suggest');
    await suggest.waitForFunction(() => document.getElementById('root') !== null);
    await suggest.evaluate((p) => window.__dp_event('suggest://items', p), {
      kind: 'snippets',
      items: [
        { label: ';review', detail: 'Review this diff. Be brief.' },
        { label: ';refactor', detail: 'Refactor without changing behaviour.' },
      ],
      selected: 1,
    });
    await suggest.waitForSelector('[role=listbox]');
    await check(suggest, 'a11y-suggest');
    assert.deepEqual(ui.problems, []);
  });
});
