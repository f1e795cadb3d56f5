// The Space and Speed rooms: their texts as tables, then in Chromium over tools/cmdhost on
// real fixtures (fake package managers and tmutil handed over with --tools, a loopback model
// server on --model-port, a real dev server): the caches view's ticks and heading, the
// cache-clearing sheet through a cancelled and a real clearing into History, the sleeping
// view into the clean sheet, and Speed's header, an unloaded model, the Time Machine row,
// a dev server stopped after a cancelled first try and a leftover MCP server stopped from its
// row. Screenshots go to build/ui-shots.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { calm, openApp, text, texts, until, within } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';
import { buildProjects, buildSpaceProjects } from './support/projects.mjs';

const skip = noDist || noChromium || noBridge || noCmdhost;
const MB = 1_000_000;

const s = await load(`export * from './rooms/space/rows'; export * as sheet from './sheets/caches/texts';`);
const v = await load(`export * from './rooms/speed/rows'; export * as stop from './sheets/stop/texts';`);

const finding = (fields) => ({ id: fields.cleaner ?? fields.label, detector: 'pm_cache', tier: 'redownloadable', bytes: 0, label: 'x', path: null, restore_command: null, clean_command: null, ...fields });

test('caches view: groups, first ticks and the heading arithmetic', () => {
  const report = {
    global_findings: [
      finding({ cleaner: 'npm', label: 'npm cache', bytes: 300 * MB }),
      finding({ cleaner: 'pnpm', label: 'pnpm store', bytes: 20 * MB }),
      finding({ cleaner: 'docker', label: 'Docker data', bytes: 9000 * MB }),
      finding({ cleaner: 'simulators', label: 'CoreSimulator', bytes: 500 * MB }),
      finding({ label: 'Gradle caches', bytes: 2 * MB, note: 'gradle downloads them again' }),
      finding({ label: 'Xcode archives', bytes: 7 * MB, tier: 'precious' }),
    ],
  };
  const g = s.cacheGroups(report);
  assert.deepEqual([g.can.map((f) => f.cleaner), g.call.map((f) => f.label), g.kept.map((f) => f.label)], [
    ['docker', 'simulators', 'npm', 'pnpm'],
    ['Gradle caches'],
    ['Xcode archives'],
  ]);
  assert.deepEqual(s.startTicks(report), ['npm']);
  const cases = [
    // ticks → [heading, button]
    [['npm'], ['300 MB ready to clear. 9.5 GB more is your call.', 'Clear up to 300 MB…']],
    [['npm', 'pnpm', 'docker'], ['320 MB ready to clear. 9.5 GB more is your call.', 'Clear up to 320 MB…']],
    [['simulators'], ['9.8 GB in caches outside your projects.', 'Clear 1 cache…']],
    [[], ['9.8 GB in caches outside your projects.', 'Pick a cache']],
  ];
  for (const [ticks, want] of cases) {
    const sums = s.cacheSums(report, ticks);
    assert.deepEqual([s.cachesHeading(sums), s.clearButton(sums, ticks)], want, ticks.join());
  }
  // A cache that holds nothing (0 KB, as a clearing just left it) is neither ticked first nor
  // picked, so no "Clear 2 caches…" counts it.
  const emptied = { global_findings: [finding({ cleaner: 'npm', bytes: 0 }), finding({ cleaner: 'pip', label: 'pip cache', bytes: 5 * MB })] };
  assert.deepEqual(s.startTicks(emptied), ['pip']);
  assert.deepEqual(s.pickedCleaners(emptied, ['npm', 'pip']), ['pip']);
  assert.deepEqual(s.pickedCleaners(emptied, ['npm']), []);
  // Your call under 1 MB is left out.
  const small = { global_findings: [finding({ cleaner: 'npm', bytes: 300 * MB }), finding({ label: 'g', bytes: 999_999 })] };
  assert.equal(s.cachesHeading(s.cacheSums(small, ['npm'])), '300 MB ready to clear.');
  assert.deepEqual(
    report.global_findings.map((f) => [s.shownName(f), s.noteText(f)]),
    [
      ['npm cache', 'Downloads again when needed.'],
      ['pnpm store', 'Downloads again when needed.'],
      ['Docker build cache', 'Downloads again when needed.'],
      ['Old iOS simulators', 'Downloads again when needed.'],
      ['Gradle caches', 'Gradle downloads them again.'],
      ['Xcode archives', 'Kept.'],
    ],
  );
  // Only docker: nothing ticked at first.
  const docker = { global_findings: [finding({ cleaner: 'docker', bytes: 2000 * MB })] };
  assert.deepEqual(s.startTicks(docker), []);
  assert.equal(s.cachesHeading(s.cacheSums(docker, [])), '2.0 GB in caches outside your projects.');
});

// A cache whose tool can't clear it now is neither ticked nor counted as ready nor as the
// person's call: it is counted in a group of its own, where each says why.
test('caches view: caches their tools cannot clear now', () => {
  const report = {
    global_findings: [
      finding({ cleaner: 'npm', label: 'npm cache', bytes: 200 * MB }),
      finding({ cleaner: 'go_mod', label: 'Go module cache', bytes: 150 * MB, cannot_clear: "go isn't installed" }),
      finding({ cleaner: 'yarn', label: 'Yarn cache', bytes: 52 * MB, cannot_clear: "yarn isn't installed" }),
      finding({ label: 'Gradle caches', bytes: 120 * MB }),
      finding({ label: 'Maven repository', bytes: 58 * MB }),
    ],
  };
  assert.deepEqual(s.startTicks(report), ['npm']);
  const g = s.cacheGroups(report);
  assert.deepEqual([g.can.map((f) => f.label), g.blocked.map((f) => f.label), g.call.map((f) => f.label)], [
    ['npm cache'],
    ['Go module cache', 'Yarn cache'],
    ['Gradle caches', 'Maven repository'],
  ]);
  const cases = [
    // ticks → heading
    [['npm', 'go_mod'], "200 MB ready to clear. 178 MB more is your call. 202 MB more can't be cleared now."],
    [['npm'], "200 MB ready to clear. 178 MB more is your call. 202 MB more can't be cleared now."],
    [[], '580 MB in caches outside your projects.'],
  ];
  for (const [ticks, want] of cases) assert.equal(s.cachesHeading(s.cacheSums(report, ticks)), want, ticks.join());
  // A tick left on a cache that can't be cleared now counts for nothing.
  assert.deepEqual(s.pickedCleaners(report, ['go_mod', 'npm', 'yarn']), ['npm']);
  assert.equal(s.clearButton(s.cacheSums(report, []), s.pickedCleaners(report, ['yarn'])), 'Pick a cache');
  assert.equal(s.BLOCKED_TITLE, "Can't clear now");
  assert.equal(s.blockedLine(g.blocked), '202 MB, each says why');
  assert.deepEqual(g.blocked.map(s.noteText), ["Go isn't installed, so it can't be cleared now.", "Yarn isn't installed, so it can't be cleared now."]);
  // Without any, the heading is as before.
  const none = { global_findings: report.global_findings.filter((f) => !f.cannot_clear) };
  assert.equal(s.cachesHeading(s.cacheSums(none, ['npm'])), '200 MB ready to clear. 178 MB more is your call.');
});

test('the cache sheet by phase and each job row', () => {
  const job = { id: 'npm', label: 'npm cache', keeps: 'npm downloads packages again.', shown: 'npm cache clean --force', path: null, bytes: 300 * MB };
  const sims = { ...job, id: 'simulators', bytes: 0, sims: [{ udid: 'u', name: 'iPhone 8', runtime: 'iOS 16 4', why: 'runtime missing' }, { udid: 'v', name: 'iPad', runtime: 'iOS 15', why: '' }] };
  const preview = { token: 't', jobs: [job, sims], skipped: [], bytes: 300 * MB };
  assert.equal(s.sheet.sheetTitle('preview', preview, null), 'Clear up to 300 MB');
  assert.equal(s.sheet.sheetTitle('preview', { ...preview, bytes: 0 }, null), 'Clear 2 caches');
  assert.equal(s.sheet.sheetTitle('running', preview, null), 'Clearing caches…');
  // Until the person answered the app's question, the sheet says it waits for them.
  assert.equal(s.sheet.sheetTitle('asking', preview, null), 'Waiting for your answer…');
  assert.equal(s.sheet.sheetSub('asking', null), "Answer DustPail's question to go ahead. Nothing has run yet.");
  assert.equal(s.sheet.sheetTitle('done', preview, { freed: 2 * MB, tools: 2, failed: 1, left: 0 }), 'Freed 2 MB');
  assert.equal(s.sheet.sheetTitle('done', preview, { freed: 0, tools: 1, failed: 0, left: 0 }), 'Done');
  // The result's sentence holds for one tool or several, and names a rest only when there is one.
  const subs = [
    // [tools, failed, left] → sub
    [[1, 0, 0], 'Each cache downloads again when a project needs it.'],
    [[3, 0, 0], 'Each cache downloads again when a project needs it.'],
    [[1, 1, 0], "The tool didn't finish."],
    [[1, 0, 1], 'The tool ran, but its cache is still there.'],
    [[2, 1, 0], "1 tool didn't finish. The rest are clear."],
    [[3, 2, 0], "2 tools didn't finish. The rest are clear."],
    [[2, 0, 1], '1 tool ran, but its cache is still there. The rest are clear.'],
    [[4, 0, 2], '2 tools ran, but their caches are still there. The rest are clear.'],
    [[3, 1, 1], "1 tool didn't finish. 1 tool ran, but its cache is still there. The rest are clear."],
    [[2, 1, 1], "1 tool didn't finish. 1 tool ran, but its cache is still there."],
    [[2, 2, 0], 'None of the 2 tools finished.'],
    [[2, 0, 2], 'The 2 tools ran, but their caches are still there.'],
  ];
  for (const [[tools, failed, left], want] of subs) {
    assert.equal(s.sheet.sheetSub('done', { freed: 0, tools, failed, left }), want, `${tools} ${failed} ${left}`);
  }
  // "Stopped partway" follows the failure's kind, never the sentence's words.
  const fault = 'Something went wrong. Nothing more was changed.';
  const stops = [
    [fault, 'fault', { title: 'Stopped partway', sub: `${fault} Caches cleared so far are listed in History.` }],
    [fault, null, { title: 'Nothing was cleared', sub: fault }],
    ['Cancelled. Nothing was run.', 'cancelled', { title: 'Nothing was cleared', sub: 'Cancelled. Nothing was run.' }],
  ];
  for (const [message, kind, want] of stops) assert.deepEqual(s.sheet.errorTexts(message, kind), want, `${message} (${kind})`);
  const ok = (fields) => ({ id: 'npm', label: 'npm cache', ok: true, freed: null, detail: 'Done', ...fields });
  const row = (j, shown, running, o) => {
    const r = s.sheet.jobRow(j, shown, running, o);
    return [r.dot, r.right, r.line, r.sims.length];
  };
  const cases = [
    [[job, 'preview', null, undefined], [null, '300 MB', 'npm downloads packages again.', 0]],
    [[job, 'asking', null, undefined], [null, '300 MB', 'npm downloads packages again.', 0]],
    [[job, 'running', 'npm', undefined], ['now', 'running…', 'npm downloads packages again.', 0]],
    [[job, 'running', 'pnpm', undefined], ['keep', '300 MB', 'npm downloads packages again.', 0]],
    [[job, 'running', null, ok()], ['go', 'done', 'npm downloads packages again.', 0]],
    [[job, 'done', null, ok({ freed: 2 * MB, detail: 'Cleared 9 MB; your disk gained 2 MB' })], ['go', '2 MB', 'Cleared 9 MB; your disk gained 2 MB', 0]],
    [[job, 'done', null, ok({ ok: false, detail: 'ERR busy' })], ['fail', 'stopped', 'ERR busy', 0]],
    [[sims, 'preview', null, undefined], [null, '', 'npm downloads packages again.', 2]],
  ];
  for (const [args, want] of cases) assert.deepEqual(row(...args), want, JSON.stringify(args.slice(1)));
  assert.deepEqual(s.sheet.jobRow(sims, 'preview', null, undefined).sims, ['iPhone 8 · iOS 16 4 · runtime missing', 'iPad · iOS 15']);
});

test('worktree and sleeping texts', () => {
  const wt = (bytes, tier = 'regenerable') => ({ detector: 'worktree', tier, bytes });
  const project = (name, findings) => ({ name, path: `/home/ada/${name}`, findings });
  const rows = s.worktreeRows({ projects: [project('a', [wt(0, 'precious')]), project('b', [wt(5 * MB), wt(3 * MB), wt(1 * MB, 'precious')]), project('c', [])] });
  assert.deepEqual(rows.map((r) => r.project.name), ['b', 'a']);
  assert.equal(s.worktreesHeading(rows), 'Up to 8 MB in worktrees whose work is already merged.');
  assert.equal(s.freeAllLabel(rows), 'Free all 2 merged worktrees…');
  assert.equal(s.rowButton(rows[0]), 'Free 2 merged worktrees…');
  assert.equal(s.rowButton(rows[1]), 'Nothing merged');
  assert.deepEqual(s.worktreeLine(rows[1]), ['1 worktree, 0 KB in all. ', '0 KB', ' merged and clean; 1 worktree with open work stay.']);
  assert.equal(s.worktreesHeading([rows[1]]), 'No merged worktrees to clear.');
  assert.equal(s.freeAllLabel([rows[1]]), null);
});

test('speed: header, plan items, give-back line and the memory bar', () => {
  const view = (fields) => ({
    memory: { total_bytes: 16e9, free_percent: 25, swap_used_bytes: 0, level: 'ok' },
    apps: [],
    docker: null,
    ollama: [],
    spotlight_busy: false,
    time_machine: false,
    tm_folders: 0,
    tm_bytes: 0,
    tm_skipped: 0,
    leftovers: 0,
    leftover_bytes: 0,
    ...fields,
  });
  assert.equal(v.speedHeading({ level: 'short' }), 'Your computer is short on memory.');
  assert.equal(v.speedHeading({ level: 'tight' }), 'Memory is getting tight.');
  assert.equal(v.speedHeading({ level: 'ok' }), 'Your computer has memory to spare.');
  const busy = view({ ollama: [{ name: 'llama3', bytes: 150e6 }], leftovers: 2, leftover_bytes: 50e6, docker: { running: true, limit_bytes: 8e9, vm_bytes: 3e9 } });
  const items = v.planItems(busy);
  assert.deepEqual(items.map((i) => [i.title, i.button]), [['Give Docker less memory', 'Open Docker'], ['Unload llama3', 'Unload…'], ['Stop 2 leftovers', 'Stop…']]);
  assert.equal(v.giveBack(items), 200e6);
  assert.deepEqual(v.giveBackLine(busy, items), ['About ', '200 MB', ' can be given back without closing your apps.']);
  const swapped = view({ memory: { ...busy.memory, swap_used_bytes: 2e9 } });
  assert.deepEqual(v.giveBackLine(swapped, []), ['Nothing big to give back right now. 2.0 GB has spilled onto the disk, which is what makes switching apps slow.', null, '']);
  const bar = v.memoryBar(view({ apps: [{ name: 'Chrome', bytes: 4e9 }, { name: 'Slack', bytes: 1e9 }] }));
  assert.equal(bar.label, 'Memory: 12.0 GB of 16.0 GB in use');
  assert.deepEqual(bar.parts.map((p) => [p.kind, p.tip, p.label]), [
    ['app', 'Chrome: 4.0 GB', 'Chrome'],
    ['app', 'Slack: 1.0 GB', null],
    ['rest', 'Everything else: 7.0 GB', null],
    ['free', 'Free: 4.0 GB', 'free'],
  ]);
  assert.deepEqual(v.timeMachineRow(view({ tm_folders: 2, tm_bytes: 5e6 })), {
    title: "Time Machine backs up 5 MB it doesn't need",
    text: '2 folders like node_modules and build caches. They come back with one install. Your code is still backed up.',
  });
});

test('process tags and the stop sheet texts', () => {
  const proc = (fields) => ({ pid: 1, kind: 'dev_server', name: 'vite', ports: [], zombie: false, reason: null, project_name: null, ...fields });
  const cases = [
    [[proc(), true], ['older copy', 'butter', true]],
    [[proc({ zombie: true, reason: 'shop is dead, running for 3 d' }), false], ['leftover', 'rose', true]],
    [[proc({ kind: 'docker' }), false], ['service', null, false]],
    [[proc({ reason: "started from a terminal that's now closed" }), false], ['terminal closed', 'butter', true]],
    [[proc({ reason: 'runs on its own (systemd, an autostart entry or nohup)' }), false], ['on its own', 'sky', false]],
    [[proc({ started_by: 'Cursor' }), false], ['in use', 'mint', false]],
  ];
  for (const [args, want] of cases) {
    const t = v.processTag(...args);
    assert.deepEqual([t.tag, t.tone, t.stoppable], want);
  }
  assert.equal(v.processTag(proc({ zombie: true, reason: 'shop is dead' }), false).why, 'Shop is dead.');
  assert.equal(v.processTag(proc({ started_by: 'Cursor' }), false).why, 'Cursor is still open and owns it, so DustPail leaves it alone unless you stop it.');
  assert.equal(v.portText(proc({ ports: [5173, 5174, 24678] })), ':5173 +2');
  assert.equal(v.portText(proc()), '–');
  const preview = { token: 't', targets: [proc({ ports: [5173], project_name: 'shop' })], unmatched: ['9'] };
  assert.equal(v.stop.stopTitle(preview, false), 'Stop 1 process?');
  assert.equal(v.stop.stopTitle({ ...preview, targets: [] }, false), 'Nothing to stop');
  assert.equal(v.stop.stopTitle(preview, true), 'Done');
  assert.equal(v.stop.stopLabel(preview), 'Stop 1 process');
  assert.equal(v.stop.targetLead(preview.targets[0]), ':5173 vite');
  assert.equal(v.stop.unmatchedLine(preview), "1 process already stopped or can't be stopped by DustPail.");
  const group = { processes: [proc({ started_by: 'Claude Code', session: 7 }), proc({ started_by: 'Claude Code', session: 7 }), proc({ started_by: 'Cursor', session: 9 })] };
  assert.equal(v.sessionsLine(group), 'From 1 Claude Code session and 1 Cursor session. Stopped for you only once that app is closed.');
});

describe('Space screen over the command host', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await openApp({ build: (w) => buildSpaceProjects(w), args: (w, p) => ['--tools', p.tools] });
    page = app.page;
  });
  after(async () => {
    await app?.close();
  });

  test('caches: ticks move the heading; a cancelled clearing, then a real one into History', async () => {
    await page.click('.sticker[data-plan="caches"] button');
    await page.waitForSelector('.space-caches .cache-row');
    const heading = () => text(page, '.room-head h1');
    assert.match(await heading(), /^3\d\d MB ready to clear\. \d+ MB more is your call\.$/);
    assert.deepEqual(await texts(page, '.can-clear .cache-row b'), ['npm cache', 'pnpm store']);
    // Its cards have the rooms' outline and shadow.
    assert.deepEqual(await page.$eval('.space-card', (c) => [getComputedStyle(c).borderTopWidth, getComputedStyle(c).boxShadow !== 'none']), ['2px', true]);
    await shot(page, 'space-caches');
    await page.click('input[aria-label="Clear npm cache"]');
    assert.match(await heading(), / in caches outside your projects\.$/);
    assert.equal(await text(page, '.room-head .btn.primary'), 'Pick a cache');
    assert.equal(await page.isDisabled('.room-head .btn.primary'), true);
    await page.click('input[aria-label="Clear npm cache"]');
    await page.click('input[aria-label="Clear pnpm store"]');
    await page.click('.room-head .btn.primary');
    await page.waitForSelector('.sheet .btn.danger');
    assert.deepEqual(await texts(page, '.sheet .cache-job b'), ['npm cache', 'pnpm store']);
    assert.deepEqual(await texts(page, '.sheet .never-touched li'), [
      'Docker volumes, containers and tagged images',
      'Your projects and the packages installed in them',
      'apt, apps and anything not on this list',
    ]);
    // "Never touched" stands clear of the last command's divider.
    const gap = await page.evaluate(
      () => document.querySelector('.sheet .never-touched h3').getBoundingClientRect().top - [...document.querySelectorAll('.sheet .cache-job')].at(-1).getBoundingClientRect().bottom,
    );
    assert.ok(gap >= 12, `"Never touched" is ${gap}px below the divider`);
    await shot(page, 'caches-sheet-preview');
    await app.host.confirm('no');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Nothing was cleared")');
    assert.equal(await text(page, '.sheet-head p'), 'Cancelled. Nothing was run.');
    await shot(page, 'caches-sheet-cancelled');
    await page.click('.sheet .btn:has-text("Close")');

    await page.click('.room-head .btn.primary');
    await page.waitForSelector('.sheet .btn.danger');
    // While the app's question is open the sheet says it waits for the answer.
    await app.host.confirm('hold');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Waiting for your answer…")');
    assert.equal(await text(page, '.sheet-head p'), "Answer DustPail's question to go ahead. Nothing has run yet.");
    await shot(page, 'caches-sheet-asking');
    await until(() => app.host.release('yes'));
    await page.waitForSelector('.sheet h2:has-text("Freed")');
    // What npm's folder lost: its 300 MiB blob.
    const freed = await text(page, '.sheet h2');
    assert.equal(freed, 'Freed 315 MB');
    assert.equal(await text(page, '.sheet-head p'), "1 tool didn't finish. The rest are clear.");
    assert.equal(await text(page, '.cache-job[data-id="pnpm"] .cache-job-right'), 'stopped');
    assert.equal(await text(page, '.cache-job[data-id="pnpm"] p'), 'ERR_PNPM_STORE_BUSY the store is in use');
    await shot(page, 'caches-sheet-done');
    await page.click('.sheet .btn:has-text("Done")');
    // Space shows npm's cache as the clearing left it, measured again, and no longer ticked;
    // pnpm's tool didn't finish, so it stays ticked.
    await page.waitForSelector('.can-clear .cache-row[data-cleaner="npm"] .num:has-text("0 KB")');
    assert.equal(await page.isChecked('input[aria-label="Clear npm cache"]'), false);
    assert.equal(await page.isDisabled('input[aria-label="Clear npm cache"]'), true);
    assert.equal(await page.isChecked('input[aria-label="Clear pnpm store"]'), true);
    assert.match(await text(page, '.room-head .btn.primary'), /^Clear up to \d+ MB…$/);
    await page.click('.side-item[data-room="today"]');
    await page.click('text=History and undo');
    await page.waitForSelector('.hist-row');
    assert.deepEqual(await texts(page, '.hist-row .hist-kind.caches'), ['Caches']);
    assert.match(await text(page, '.hist-row:has(.hist-kind.caches) b'), /npm/);
    // History counts the same as the sheet said.
    assert.equal(await text(page, '.hist-row:has(.hist-kind.caches) .num'), freed.replace('Freed ', ''));
    await shot(page, 'history-after-caches');
    assert.deepEqual(app.problems, []);
  });

  test('sleeping: ticks into the clean sheet', async () => {
    await page.click('.side-item[data-room="today"]');
    await page.click('.sticker[data-plan="sleeping"] button');
    await page.waitForSelector('.space-sleeping .sleep-row');
    assert.match(await text(page, '.room-head h1'), / in projects you paused\.$/);
    assert.equal(await text(page, '.room-head .btn.primary'), 'Pick projects');
    await page.click('input[aria-label="Free dozy"]');
    assert.match(await text(page, '.room-head .btn.primary'), /^Free \d+ MB from 1 project…$/);
    await shot(page, 'space-sleeping');
    await page.click('.room-head .btn.primary');
    await page.waitForSelector('.sheet');
    await page.waitForSelector('.sheet h2:has-text("Free")');
    assert.deepEqual(app.sent('clean_preview').at(-1)?.args?.names, [app.projects.dozy]);
    await shot(page, 'space-sleeping-clean-sheet');
    await page.click('.sheet .btn:has-text("Cancel")');
  });
});

describe('Space screen with a cache its tool leaves as it was', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await openApp({ build: (w) => buildSpaceProjects(w, { pip: true }), args: (w, p) => ['--tools', p.tools] });
    page = app.page;
  });
  after(async () => {
    await app?.close();
  });

  test('the clearing says the tool finished; Space then counts the cache apart and says why', async () => {
    await page.click('.sticker[data-plan="caches"] button');
    await page.waitForSelector('.space-caches .cache-row');
    const heading = () => text(page, '.room-head h1');
    assert.equal(await heading(), '367 MB ready to clear. 63 MB more is your call.');
    assert.deepEqual(await texts(page, '.can-clear .cache-row b'), ['npm cache', 'pnpm store', 'pip cache']);
    await page.click('.room-head .btn.primary');
    await page.waitForSelector('.sheet .btn.danger');
    await app.host.confirm('yes');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Freed")');
    assert.equal(await text(page, '.sheet h2'), 'Freed 315 MB');
    assert.equal(await text(page, '.sheet-head p'), '1 tool ran, but its cache is still there. The rest are clear.');
    assert.equal(await text(page, '.cache-job[data-id="pip"] p'), 'The tool ran, but 52 MB of the cache is still there.');
    await shot(page, 'caches-sheet-left-as-it-was');
    await page.click('.sheet .btn:has-text("Done")');
    // The page no longer offers it: it is counted apart and says what pip can't do, and its
    // tick counts for nothing. npm's cache, cleared and measured again at 0 KB, is ticked no
    // more, so nothing is picked.
    await page.waitForSelector('.cant-clear .cache-row');
    assert.equal(await heading(), '115 MB in caches outside your projects.');
    assert.equal(await text(page, '.room-head .btn.primary'), 'Pick a cache');
    assert.equal(await page.isChecked('input[aria-label="Clear npm cache"]'), false);
    assert.deepEqual(await texts(page, '.can-clear .cache-row b'), ['pnpm store', 'npm cache']);
    assert.equal(await text(page, '.cant-clear h3'), "Can't clear now 52 MB, each says why");
    assert.equal(await text(page, '.cant-clear .cache-row .small'), "Pip3 can't clear what's left of it (52 MB), so it can't be cleared now.");
    await page.click('input[aria-label="Clear pnpm store"]');
    assert.equal(await heading(), "63 MB ready to clear. 52 MB more can't be cleared now.");
    await shot(page, 'space-caches-after-pip');
    assert.deepEqual(app.problems, []);
  });
});

// A loopback model server answering /api/ps with the models and every unload with {}.
async function modelServer(models) {
  const asked = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      asked.push(`${req.method} ${req.url} ${body}`);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(req.url === '/api/ps' ? JSON.stringify({ models }) : '{}');
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { port: server.address().port, asked, close: () => new Promise((ok) => server.close(ok)) };
}

describe('Speed screen over the command host', { skip }, () => {
  let app;
  let page;
  let models;
  let dev;
  before(async () => {
    models = await modelServer([{ name: 'llama3:8b', size: 4_661_224_676 }]);
    app = await openApp({
      build: (w) => {
        const p = buildSpaceProjects(w, { tmutil: true });
        dev = spawn('python3', ['-m', 'http.server', '0', '--bind', '127.0.0.1'], { cwd: p.shop, stdio: 'ignore' });
        return p;
      },
      args: (w, p) => ['--tools', p.tools, '--model-port', String(models.port)],
    });
    page = app.page;
  });
  after(async () => {
    dev?.kill('SIGKILL');
    await app?.close();
    await models?.close();
  });

  test('header, a model unloaded and the Time Machine row', async () => {
    await page.click('.side-item[data-room="speed"]');
    await page.waitForSelector('.speed-room .sticker');
    assert.match(await text(page, '.room-head h1'), /^(Your computer is short on memory\.|Memory is getting tight\.|Your computer has memory to spare\.)$/);
    assert.match(await text(page, '.give-back'), /^About 4\.7 GB can be given back without closing your apps\./);
    assert.equal(await text(page, '.sticker[data-key="model:llama3:8b"] strong'), 'Unload llama3:8b');
    assert.match(await text(page, '.tm-row b'), /^Time Machine backs up \d+ MB it doesn't need$/);
    // No mdutil among this system's tools: no Spotlight, so no row that can only fail.
    assert.equal(await page.locator('.spotlight-row').count(), 0);
    // "Check again" is a link button like the others, and the cards and stickers have
    // the rooms' outline and shadow.
    const look = (selector) =>
      page.$eval(selector, (e) => {
        const s = getComputedStyle(e);
        return { outline: s.borderTopWidth, shadow: s.boxShadow !== 'none', underline: s.textDecorationLine };
      });
    assert.equal(await page.getAttribute('.mem button', 'class'), 'link-btn');
    assert.equal((await look('.mem .link-btn')).underline, 'underline');
    assert.deepEqual(await look('.speed-card.plan'), { outline: '2px', shadow: true, underline: 'none' });
    assert.deepEqual(await look('.speed-room .sticker'), { outline: '2px', shadow: true, underline: 'none' });
    await shot(page, 'speed');
    await app.host.confirm('yes');
    await page.click('.sticker[data-key="model:llama3:8b"] button');
    assert.equal(await page.waitForSelector('.toast').then((t) => t.textContent()), 'Unloaded llama3:8b. About 4.7 GB of memory is free again.');
    assert.ok(models.asked.some((a) => a.startsWith('POST /api/generate')));
    await calm(page);
    await app.host.confirm('yes');
    await page.click('.tm-row .btn:has-text("Skip them…")');
    assert.match(await page.waitForSelector('.toast').then((t) => t.textContent()), /^Time Machine now skips \d+ rebuildable folders\.$/);
    await page.waitForSelector('.tm-row .link-btn:has-text("Back them up again…")');
    await calm(page);
    await shot(page, 'speed-after-actions');
  });

  test('a dev server stopped from Everything running after a cancelled first try', async () => {
    await page.click('.side-item[data-room="speed"]');
    // Our server's row, by its pid: the machine may run other servers of the same name.
    const row = `.proc-row[data-pid="${dev.pid}"]`;
    await page.click('.running summary');
    await page.waitForSelector(row);
    await page.click(`${row} .proc-name`);
    await shot(page, 'speed-running');
    await page.click(`${row} .btn:has-text("Stop it anyway…")`);
    await page.waitForSelector('.sheet .btn.danger');
    assert.equal(await text(page, '.sheet h2'), 'Stop 1 process?');
    await shot(page, 'stop-sheet');
    await app.host.confirm('no');
    await page.click('.sheet .btn.danger');
    assert.equal(await page.waitForSelector('.toast').then((t) => t.textContent()), 'Cancelled. Nothing was stopped.');
    await page.waitForFunction(() => document.querySelector('.sheet .btn.danger') && !document.querySelector('.sheet .btn.danger').disabled);
    assert.deepEqual(app.sent('stop_preview').map((s) => s.args.targets), [[String(dev.pid)], [String(dev.pid)]]);
    await app.host.confirm('yes');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Done")');
    assert.match(await text(page, '.stop-result'), new RegExp(`^${dev.pid} .* stopped$`));
    await shot(page, 'stop-sheet-done');
    await within(
      new Promise((ok) => (dev.exitCode !== null || dev.signalCode !== null ? ok() : dev.once('exit', ok))),
      `the test's own server (pid ${dev.pid}) to end`,
    );
    await page.click('.sheet .btn:has-text("Close")');
    assert.deepEqual(app.problems, []);
  });
});

// A leftover made on demand: an MCP server whose app is gone (it talks over a pipe, and the
// shell that started it has ended, so it was adopted). Whoever adopted it may collect it late:
// until then the stopped server stays in the process table, ended.
describe('Speed leftovers over the command host', { skip }, () => {
  let app;
  let page;
  let pipe;
  let pidFile;
  before(async () => {
    app = await openApp({
      build: (w) => {
        const p = buildProjects(w);
        const dir = join(w.root, 'mcp');
        mkdirSync(dir);
        writeFileSync(join(dir, 'notes-mcp.py'), "import os, sys, time\nopen(sys.argv[1], 'w').write(str(os.getpid()) + '\\n')\ntime.sleep(600)\n");
        execFileSync('mkfifo', [join(dir, 'in.fifo')]);
        // Held open on our side, so the server's open of the pipe doesn't wait for a writer.
        pipe = openSync(join(dir, 'in.fifo'), 'r+');
        pidFile = join(dir, 'mcp.pid');
        execFileSync('sh', ['-c', 'python3 notes-mcp.py mcp.pid <in.fifo >/dev/null 2>&1 &'], { cwd: dir });
        return p;
      },
    });
    page = app.page;
  });
  after(async () => {
    const pid = leftoverPid();
    if (pid) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    if (pipe !== undefined) closeSync(pipe);
    await app?.close();
  });
  const leftoverPid = () => (pidFile && existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8').trim()) : 0);
  // Whether the process has ended: gone, or a zombie nobody collects.
  const ended = (pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return 'ZX'.includes(stat.slice(stat.lastIndexOf(')') + 2)[0]);
    } catch {
      return true;
    }
  };

  test('its sticker and its row, then the stop sheet stops it', async () => {
    const pid = await until(() => leftoverPid(), { what: `the leftover's pid in ${pidFile}` });
    await page.click('.side-item[data-room="speed"]');
    await page.waitForSelector('.speed-room .sticker[data-key="leftovers"]');
    // Other programs on this machine may leave leftovers too: the count is at least ours.
    assert.match(await text(page, '.speed-room .sticker[data-key="leftovers"] strong'), /^Stop \d+ leftovers?$/);
    await page.click('.running summary');
    // Our leftover's row, by its pid: other programs' leftovers may have the same name.
    const row = `.proc-row[data-pid="${pid}"]`;
    await page.waitForSelector(row);
    assert.match(await text(page, row), /notes-mcp/);
    assert.equal(await text(page, `${row} .pill`), 'leftover');
    assert.equal(await page.getAttribute(`${row} .pill`, 'title'), 'The app that started it is closed.');
    assert.match(await text(page, '.running-head'), /\d+ leftovers? nobody uses any more\./);
    await page.waitForSelector('.running-head .btn.primary:has-text("leftover")');
    await shot(page, 'speed-leftover');
    // The port chip says what a click does: it copies the port.
    assert.match(await text(page, '.running-head .chip'), /^Copy free port \d+$/);
    assert.equal(await page.getAttribute('.running-head .chip', 'title'), 'Copy the first free port from 3000');
    await page.click(`${row} .btn:has-text("Stop…")`);
    await page.waitForSelector('.sheet .btn.danger');
    assert.equal(await text(page, '.sheet h2'), 'Stop 1 process?');
    assert.deepEqual(app.sent('stop_preview').map((s) => s.args.targets), [[String(pid)]]);
    await app.host.confirm('yes');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Done")');
    assert.match(await text(page, '.stop-result'), new RegExp(`^${pid} .* stopped$`));
    await shot(page, 'stop-sheet-leftover-done');
    assert.ok(ended(pid));
    await page.click('.sheet .btn:has-text("Close")');
    assert.deepEqual(app.problems, []);
  });
});
