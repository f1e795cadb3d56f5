// The main road through the interface, in Chromium against tools/cmdhost on real fixture
// projects: scan → Today → the clean sheet → a "no" (nothing removed) and a "yes" (the
// folder gone, the code and .git still there) → Today's back-so-far → History → an undo
// cancelled, then run (the fake npm ran in the project) → the row reads "undone".
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { shot } from './support/browser.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';
import { npmRuns } from './support/projects.mjs';
import { ageTree, daysAgo, gitRepo, nodeModules } from './support/fixtures.mjs';
import { calm, openApp, text, texts } from './support/app.mjs';

describe('the main road', { skip: noDist || noChromium || noBridge || noCmdhost }, () => {
  let app;
  let page;
  before(async () => {
    app = await openApp();
    page = app.page;
  });
  after(async () => {
    await app?.close();
  });

  test('scan → clean → History → undo', async () => {
    const { deadapp, lonely } = app.projects;
    const modules = join(deadapp, 'node_modules');
    // A scan from the interface: the shell reloads everything when it ends.
    await page.click('.side-item[data-room="projects"]');
    const scanned = app.host.nextEvent('scan://done');
    await page.click('.room-actions .btn:has-text("Scan again")');
    await scanned;
    await page.waitForSelector('.room-actions .btn:has-text("Scan again"):not([disabled])');

    // Today's plan for the dead projects opens the clean sheet for every dead one.
    await page.click('.side-item[data-room="today"]');
    const deadPlan = '.sticker[data-plan="dead"] button';
    await page.waitForSelector(deadPlan);
    await calm(page);
    await shot(page, 'road-today');
    await page.click(deadPlan);
    await page.waitForSelector('.sheet h2:has-text("Free 254 MB from 2 projects")');
    assert.deepEqual(await texts(page, '.plan-row .plan-top'), ['deadapp 252 MB', 'lonely 2 MB']);
    assert.deepEqual(await texts(page, '.plan-row .plan-line'), ['Downloaded packages 252 MB See what goes', 'Downloaded packages 2 MB See what goes']);
    assert.match(await text(page, '.comes-back'), /^How it comes back npm ci · 2 folders$/);
    await page.click('.plan-row:first-child .link-btn');
    await page.waitForSelector('.plan-row:first-child .what-goes');
    assert.equal(await text(page, '.plan-row:first-child .link-btn'), 'Hide');
    await calm(page);
    await shot(page, 'clean-preview-plans');

    // "No": nothing is removed, and the sheet says so.
    await app.host.confirm('no');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Nothing was deleted")');
    assert.ok(existsSync(join(modules, 'big-package', 'blob.bin')));
    await page.click('.sheet-foot .btn');

    // "Yes": the folders go, the code and .git stay; the sheet follows to done.
    await page.click(deadPlan);
    await page.waitForSelector('.sheet .btn.danger');
    await app.host.confirm('yes');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Freed 254 MB")');
    assert.equal(await text(page, '.sheet-head p'), 'Removed 2 dependency or build folders. Your projects and code are all still there.');
    assert.match(await text(page, '.sheet-foot'), /^Changed your mind\? History → Undo reinstalls what was removed\..*Done$/);
    assert.equal(existsSync(modules), false);
    assert.equal(existsSync(join(lonely, 'node_modules')), false);
    for (const kept of ['package.json', 'src/index.ts', '.git/HEAD', '.gitignore']) assert.ok(existsSync(join(deadapp, kept)), kept);
    await calm(page);
    await shot(page, 'clean-done');
    await page.click('.sheet-foot .btn.primary');
    await page.waitForSelector('.sheet', { state: 'detached' });

    // Today counts what came back and leads to History.
    await page.click('.side-item[data-room="today"]');
    await page.waitForSelector('.back-so-far');
    assert.equal(await text(page, '.back-so-far'), '254 MB back so far. History and undo');
    await page.click('.back-so-far .link-btn');
    await page.waitForSelector('.history-room .hist-row');
    assert.equal(await text(page, '.history-room h1'), '254 MB back so far.');
    assert.deepEqual(await texts(page, '.hist-row'), ['Projects deadapp, lonely just now · 2 folders 254 MB Undo…']);
    assert.equal(await page.getAttribute('.hist-kind', 'class'), 'hist-kind clean');

    // The undo: a preview, a cancelled run (a fresh preview comes back), then the run.
    await page.click('.hist-row .btn:has-text("Undo…")');
    await page.waitForSelector('.sheet h2:has-text("Run 2 commands to bring things back?")');
    // In the journal's order, which is the order the folders went.
    assert.deepEqual((await texts(page, '.undo-rows li')).sort(), ['deadapp npm ci · ~/code/deadapp', 'lonely npm ci · ~/code/lonely']);
    assert.deepEqual(await texts(page, '.sheet-foot .btn'), ['Cancel', 'Run 2 commands']);
    await shot(page, 'history-undo-preview');
    // A cancelled run spends the token: the sheet asks for a fresh preview, and when even
    // that fails it says so and offers only Close.
    app.failNext('undo_preview', 'No home folder.');
    await app.host.confirm('no');
    await page.click('.sheet-foot .btn:has-text("Run 2 commands")');
    await page.waitForSelector(".sheet h2:has-text(\"Couldn't check this clean again\")");
    assert.equal(await text(page, '.sheet-head p'), 'No home folder.');
    assert.deepEqual(await texts(page, '.sheet-foot .btn'), ['Close']);
    await page.click('.sheet-foot .btn');
    await page.click('.hist-row .btn:has-text("Undo…")');
    await page.waitForSelector('.sheet h2:has-text("Run 2 commands to bring things back?")');
    // While the app's question is open the sheet says it waits for the answer, and lists
    // the commands still to run.
    await app.host.confirm('hold');
    await page.click('.sheet-foot .btn:has-text("Run 2 commands")');
    await page.waitForSelector('.sheet h2:has-text("Waiting for your answer…")');
    assert.equal(await text(page, '.sheet-head p'), "Answer DustPail's question to go ahead. Nothing has run yet.");
    const states = () => page.$$eval('.undo-status li', (rows) => rows.map((r) => r.dataset.state));
    assert.deepEqual(await states(), ['waiting', 'waiting']);
    await shot(page, 'history-undo-asking');
    // Once the app says yes came, the first command runs; each outcome moves it on.
    const first = await page.$eval('.undo-status li b', (b) => b.textContent);
    await page.evaluate((project) => {
      window.__dp_event('undo://confirmed', null);
      window.__dp_event('undo://progress', { project, command: 'npm ci', ok: true, detail: null });
    }, first);
    await page.waitForSelector('.undo-status li[data-state="running"]');
    assert.deepEqual(await states(), ['done', 'running']);
    assert.deepEqual(await texts(page, '.undo-status .undo-state'), ['done', 'running…']);
    await shot(page, 'history-undo-running');
    assert.equal(await app.host.release('no'), true);
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Cancelled. Nothing was run.');
    await page.waitForSelector('.sheet-foot .btn:has-text("Run 2 commands"):not([disabled])');
    assert.deepEqual(npmRuns(app.projects.npmRecord), []);

    await app.host.confirm('yes');
    await page.click('.sheet-foot .btn:has-text("Run 2 commands")');
    await page.waitForSelector('.sheet h2:has-text("Undo finished")');
    assert.equal(await text(page, '.sheet-head p'), '2 of 2 worked.');
    assert.deepEqual((await texts(page, '.undo-rows li')).sort(), ['deadapp done npm ci', 'lonely done npm ci']);
    assert.deepEqual(npmRuns(app.projects.npmRecord).sort((a, b) => a.cwd.localeCompare(b.cwd)), [
      { cwd: deadapp, args: ['ci'] },
      { cwd: lonely, args: ['ci'] },
    ]);
    assert.ok(existsSync(join(modules, 'left-pad', 'index.js')));
    await calm(page);
    await shot(page, 'history-undo-done');
    await page.click('.sheet-foot .btn:has-text("Close")');
    await page.waitForSelector('.hist-row .hist-state:has-text("undone")');
    assert.equal(await text(page, '.history-room h1'), 'Every clean, and how to take it back.');

    // A sleeping project freed from its inspector joins the list, newest first.
    await page.click('.side-item[data-room="projects"]');
    await page.click('.ptable tbody tr:has-text("sleepy") .prow');
    await page.click('aside .free-btn');
    await page.waitForSelector('.sheet .btn.danger');
    await app.host.confirm('yes');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Freed 6 MB")');
    await page.click('.sheet-foot .btn.primary');
    assert.equal(existsSync(join(app.projects.sleepy, 'node_modules')), false);
    await page.click('.side-item[data-room="today"]');
    await page.click('.back-so-far .link-btn');
    await page.waitForSelector('.hist-row:nth-child(2)');
    assert.equal(await text(page, '.history-room h1'), '6 MB back so far.');
    // Their ages follow the clock, which the machine's load moves on: the rows are read without them.
    const age = / (just now|\d+ min ago) · /;
    assert.deepEqual((await texts(page, '.hist-row')).map((row) => row.replace(age, ' (age) · ')), [
      'Projects sleepy (age) · 1 folder 6 MB Undo…',
      'Projects deadapp, lonely (age) · 2 folders 254 MB undone',
    ]);
    await calm(page);
    await shot(page, 'history');
    assert.deepEqual(app.problems, []);
  });
});

// A pnpm project, dead for 200 days, on a computer without pnpm: cmdhost finds tools only in an
// empty folder.
function pnpmProject(world) {
  const web = join(world.home, 'code', 'web');
  const when = daysAgo(200);
  gitRepo(web, [
    { file: '.gitignore', text: 'node_modules/\n', message: 'Start', date: when },
    { file: 'package.json', text: '{"name":"web"}\n', message: 'Add package', date: when },
    { file: 'pnpm-lock.yaml', text: "lockfileVersion: '9.0'\n", message: 'Lock', date: when },
  ]);
  nodeModules(web, 3 * 1024 * 1024);
  ageTree(web, when);
  const tools = join(world.root, 'no-tools');
  mkdirSync(tools, { recursive: true, mode: 0o755 });
  return { web, tools };
}

describe('what Undo promises', { skip: noDist || noChromium || noBridge || noCmdhost }, () => {
  let app;
  let page;
  before(async () => {
    app = await openApp({ build: pnpmProject, args: (_, projects) => ['--tools', projects.tools] });
    page = app.page;
  });
  after(async () => {
    await app?.close();
  });

  test('without pnpm, the sheet, the question, the result and the undo sheet say Undo can\'t bring it back', async () => {
    const gap = "pnpm isn't installed, so Undo can't run `pnpm install --frozen-lockfile` until it is.";
    await page.click('.side-item[data-room="projects"]');
    await page.click('.ptable tbody tr:has-text("web") .prow');
    await page.click('aside .free-btn');
    await page.waitForSelector('.sheet .btn.danger');
    // After the warning that it has no remote, the project's own.
    assert.ok((await text(page, '.sheet-body .warn')).endsWith(` ${gap}`));
    assert.match(await text(page, '.sheet-foot'), /^Logged before each delete\. Undo can't bring back 1 folder: see the warning\./);
    await shot(page, 'clean-preview-no-undo');

    await app.host.confirm('yes');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.sheet h2:has-text("Freed")');
    assert.equal(existsSync(join(app.projects.web, 'node_modules')), false);
    const asked = (await app.host.log()).confirms;
    assert.equal(asked.length, 1);
    assert.ok(asked[0].message.endsWith(`Each folder is checked again right before it goes. Undo can't bring back 1 of them: ${gap}`), asked[0].message);
    assert.equal(await text(page, '.sheet-body .undo-gap'), gap);
    assert.match(await text(page, '.sheet-foot'), /^Changed your mind\? History → Undo reinstalls what was removed, except 1 folder it can't bring back\./);
    await shot(page, 'clean-done-no-undo');
    await page.click('.sheet-foot .btn.primary');
    await page.waitForSelector('.sheet', { state: 'detached' });

    await page.click('.side-item[data-room="today"]');
    await page.click('.back-so-far .link-btn');
    await page.click('.hist-row .btn:has-text("Undo…")');
    await page.waitForSelector(`.sheet h2:has-text("Undo can't run this command")`);
    assert.equal(await text(page, '.sheet-head p'), 'Nothing will be run. Each one says why.');
    assert.equal(
      await text(page, '.undo-rows .undo-detail'),
      "pnpm isn't installed where DustPail can find it. Run `pnpm install --frozen-lockfile` yourself in ~/code/web.",
    );
    assert.deepEqual(await texts(page, '.sheet-foot .btn'), ['Close']);
    await shot(page, 'history-undo-no-pnpm');
    assert.deepEqual(app.problems, []);
  });
});
