// The Projects screen, the clean sheet and History in the built interface, in Chromium,
// against tools/cmdhost on real fixture projects: counts, filters, order, the inspector,
// the protect toggle, the window keys, the clean sheet's phases and busy state, and
// screenshots of each for a person.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { calm, openApp, text, texts, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';

const skip = noDist || noChromium || noBridge || noCmdhost;

const rowNames = (page) => texts(page, '.ptable tbody .pname');

describe('Projects screen over the command host', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await openApp();
    page = app.page;
    await page.click('.side-item[data-room="projects"]');
    await page.waitForSelector('.ptable');
  });
  after(async () => {
    await app?.close();
  });

  const chip = (label) => page.locator('.chips .chip', { hasText: label });
  const toast = () => page.waitForSelector('.toast').then((t) => t.textContent());

  test('the header, the filter counts and the rows in size order', async () => {
    assert.equal(await text(page, '.room-head h1'), '5 projects. 2 alive.');
    assert.match(await text(page, '.room-head p'), /^"Natural causes" is the top cause of death \(2\)\. Scanned (just now|\d+ min ago)\.$/);
    assert.deepEqual(await texts(page, '.chips .chip'), ['All 5', 'Alive 2', 'Sleeping 1', 'Dead 2', 'Only on this computer 1', 'Unsaved 1']);
    assert.equal(await page.getAttribute('.chips .chip:first-child', 'aria-pressed'), 'true');
    // Biggest rebuildable first; the alive ones after every other, by total size.
    assert.deepEqual(await rowNames(page), ['deadapp', 'sleepy', 'lonely', 'shop', 'notes']);
    assert.deepEqual(await texts(page, '.ptable thead th'), ['', 'Project', 'Touched', 'Where you left off', 'Needs you', 'Can free']);
    assert.deepEqual(await texts(page, '.ptable tbody td:last-child'), ['252 MB', '6 MB', '2 MB', 'in use', 'in use']);
    assert.deepEqual(await texts(page, '.ptable tbody .tag'), ['only on this computer', 'unsaved changes']);
    assert.deepEqual(
      await page.$$eval('.ptable .pcheck', (els) => els.map((e) => [e.getAttribute('aria-label'), e.title, e.disabled])),
      [
        ['Choose deadapp', 'Choose (Space)', false],
        ['Choose sleepy', 'Choose (Space)', false],
        ['Choose lonely', 'Choose (Space)', false],
        ['Choose shop', 'In use: never cleaned', true],
        ['Choose notes', 'In use: never cleaned', true],
      ],
    );
    assert.equal(await page.getAttribute('.ptable tbody tr:first-child .prow', 'aria-label'), 'deadapp, dead, backed up, 252 MB can go');
    assert.match(await text(page, '.keys-hint'), /↑ ↓ to move · Space to choose several · ⌫ to free/);
    assert.equal(await text(page, '.room-actions .btn.primary'), 'Free 254 MB in dead projects…');
    await shot(page, 'projects');
  });

  test('filters, the query and the sorts', async () => {
    await chip('Dead').click();
    assert.deepEqual(await rowNames(page), ['deadapp', 'lonely']);
    await chip('Unsaved').click();
    assert.deepEqual(await rowNames(page), ['notes']);
    await chip('Only on this computer').click();
    assert.deepEqual(await rowNames(page), ['lonely']);
    await chip('All').click();
    await page.selectOption('.sort select', 'name');
    assert.deepEqual(await rowNames(page), ['deadapp', 'lonely', 'notes', 'shop', 'sleepy']);
    await page.selectOption('.sort select', 'touched');
    assert.deepEqual(await rowNames(page), ['shop', 'notes', 'sleepy', 'lonely', 'deadapp']);
    await page.fill('input[type="search"]', 'SHIP LON');
    assert.deepEqual(await rowNames(page), ['lonely'], 'the last commit subject is searched too');
    await page.fill('input[type="search"]', 'zzz');
    assert.equal(await text(page, '.empty-rows'), 'Nothing matches.');
    await page.fill('input[type="search"]', '');
    await page.selectOption('.sort select', 'size');
    await page.click('.switch button:has-text("Graveyard")');
    assert.deepEqual(
      // The name and, for assistive technology only, what can go.
      await page.$$eval('.graveyard .stone', (els) => els.map((e) => [e.className, e.querySelector('.stone-name').textContent + e.querySelector('.visually-hidden').textContent])),
      [
        ['stone', 'deadapp, 252 MB can go'],
        ['stone sleeping', 'sleepy, 6 MB can go'],
        ['stone', 'lonely, 2 MB can go'],
        ['stone alive', 'shop, 3 MB can go'],
        ['stone alive', 'notes, nothing to free'],
      ],
    );
    assert.deepEqual(await texts(page, '.graveyard .cause'), ['Natural causes', 'sleeping', 'Natural causes', 'active', 'active']);
    assert.deepEqual(await texts(page, '.graveyard .flag'), ['only on this computer', 'unsaved work']);
    await shot(page, 'projects-graveyard');
    await page.click('.switch button:has-text("List")');
  });

  test('the inspector of a dead project, and the protect toggle both ways', async () => {
    await page.click('.ptable tbody tr:has-text("deadapp") .prow');
    const aside = page.locator('aside[aria-label="deadapp details"]');
    await aside.waitFor();
    assert.equal(await page.getAttribute('.projects-room', 'class'), 'room projects-room with-inspector');
    assert.match(await aside.locator('.insp-state').textContent(), /^Dead \(natural causes\) · .+ → .+ · 4 commits$/);
    assert.equal(await aside.locator('.insp-note').first().textContent(), 'Where you left off“Ship deadapp”');
    assert.deepEqual(await texts(page, 'aside .facts div'), ['Code backed up', 'Size 252 MB']);
    assert.match(await text(page, 'aside .what-goes'), /^What goes 252 MB Downloaded packages Comes back: npm ci 252 MB 1 folder ▾ Easy to get back\. Next time you open it: npm ci\. Never touched /);
    assert.equal(await aside.locator('.free-btn').textContent(), 'Free 252 MB');
    assert.equal(await aside.locator('.free-btn').getAttribute('class'), 'btn primary free-btn');
    assert.deepEqual(await texts(page, 'aside .insp-row .btn'), ['Cursor', 'VS Code', 'Terminal', 'Undo recent changes…', 'Files', 'Protect']);
    // The world's home lies outside /home: its projects show from "~" all the same.
    assert.equal(await aside.locator('.insp-path').textContent(), '~/code/deadapp');
    await shot(page, 'projects-inspector');

    // Protect: the list holds it, the toast says so, and freeing it is off.
    await aside.locator('.protect').click();
    assert.equal(await toast(), 'deadapp is protected. Nothing in it will be cleaned.');
    await page.waitForSelector('aside .protect[aria-pressed="true"]');
    assert.equal(await aside.locator('.protect').textContent(), 'Protected');
    assert.equal(await aside.locator('.free-btn').textContent(), 'Protected');
    assert.equal(await aside.locator('.free-btn').isDisabled(), true);
    // Nothing of a protected project goes.
    assert.equal(await aside.locator('.what-goes').count(), 0);
    assert.equal(await page.getAttribute('.ptable tbody tr:has-text("deadapp") .pcheck', 'title'), 'Protected');
    const listed = JSON.parse(readFileSync(join(app.world.state, 'protected.json'), 'utf8'));
    assert.deepEqual(listed, [app.projects.deadapp]);
    // The header counts what its clean would take, as the sheet does: deadapp's packages stay.
    const freeDead = '.room-actions .btn:has-text("in dead projects")';
    await page.waitForSelector(`${freeDead}:has-text("Free 2 MB")`);
    assert.equal(await text(page, freeDead), 'Free 2 MB in dead projects…');
    await page.click(freeDead);
    await page.waitForSelector('.sheet h2:has-text("Free 2 MB from 1 project")');
    await page.click('.sheet-foot .btn:has-text("Cancel")');
    await page.waitForSelector('.sheet', { state: 'detached' });

    // And back: the app asks first; a no leaves it protected, a yes lets it go.
    await app.host.confirm('no');
    await aside.locator('.protect').click();
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Cancelled. It\'s still protected.');
    assert.equal(await aside.locator('.protect').getAttribute('aria-pressed'), 'true');
    await app.host.confirm('yes');
    await aside.locator('.protect').click();
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'deadapp can be cleaned again.');
    await page.waitForSelector('aside .protect[aria-pressed="false"]');
    assert.equal(await aside.locator('.free-btn').textContent(), 'Free 252 MB');
    assert.match(await text(page, 'aside .what-goes'), /^What goes 252 MB /);
    assert.deepEqual(JSON.parse(readFileSync(join(app.world.state, 'protected.json'), 'utf8')), []);

    // Editors and the file manager go through the app.
    await aside.locator('.insp-row .btn', { hasText: 'VS Code' }).click();
    await aside.locator('.insp-row .btn', { hasText: 'Files' }).click();
    await page.waitForFunction(() => localStorage.getItem('dustpail.editor') === 'vscode');
    // The project's own folder opens, not the folder that holds it.
    const opened = await until(async () => (await app.host.log()).opened.filter((o) => o.kind === 'path' || o.kind === 'reveal'));
    assert.deepEqual(opened, [{ kind: 'path', target: app.projects.deadapp }]);

    // Escape closes the inspector.
    await page.locator('body').press('Escape');
    await aside.waitFor({ state: 'detached' });
  });

  test('an alive project is left alone; an unsaved one offers the save-my-work prompt', async () => {
    await page.click('.ptable tbody tr:has-text("notes") .prow');
    const aside = page.locator('aside[aria-label="notes details"]');
    await aside.waitFor();
    assert.equal(await aside.locator('.free-btn').textContent(), 'In use: not cleaned');
    assert.match(await aside.textContent(), /1 unsaved file\. They stay\./);
    assert.match(await aside.textContent(), /Left alone while you work on itYou touched it 2 d ago, so DustPail won't clean it\. After 14 quiet days it can free its 0 KB of packages and build files\./);
    assert.match(await aside.textContent(), /Unsaved work1 file changed and not committed\. Your agent can save it in one go\./);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await aside.locator('button', { hasText: 'Copy a save-my-work prompt' }).click();
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Copied. Paste it into your agent in notes.');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^Save my work in this repo \(notes\)\.\n1\) /);
    await aside.locator('button', { hasText: 'Close' }).click();
    await aside.waitFor({ state: 'detached' });
  });

  test('keys: arrows pick, Space chooses, Backspace opens the clean sheet for the chosen ones', async () => {
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('aside[aria-label="deadapp details"]');
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('aside[aria-label="sleepy details"]');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp'); // stops at the first row
    await page.waitForSelector('aside[aria-label="deadapp details"]');
    await page.keyboard.press('Space');
    await page.waitForSelector('[role="region"][aria-label="Chosen projects"]');
    assert.equal(await text(page, '.chosen-bar'), '1 project 252 MB Clear Free 252 MB…');
    assert.equal(await page.isChecked('.ptable tbody tr:has-text("deadapp") .pcheck'), true);
    assert.equal(await page.$('.keys-hint'), null, 'no hint while something is chosen');
    // Space in the search field types a space and chooses nothing.
    await page.focus('input[type="search"]');
    await page.keyboard.press('Space');
    assert.equal(await page.inputValue('input[type="search"]'), ' ');
    await page.fill('input[type="search"]', '');
    // Ctrl-click toggles too, and never an alive project.
    await page.click('.ptable tbody tr:has-text("sleepy") td.num', { modifiers: ['Control'] });
    await page.click('.ptable tbody tr:has-text("shop") td.num', { modifiers: ['Control'] });
    assert.equal(await text(page, '.chosen-bar b'), '2 projects');
    await page.click('.ptable tbody tr:has-text("sleepy") td.num', { modifiers: ['Meta'] });
    assert.equal(await text(page, '.chosen-bar b'), '1 project');
    await calm(page);
    await shot(page, 'projects-chosen');

    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Backspace');
    await page.waitForSelector('.sheet h2:has-text("Free 252 MB from 1 project")');
    assert.equal(await text(page, '.sheet-head p'), 'Nothing has been deleted yet. This is exactly what would go.');
    // Keys belong to the sheet now: arrows move no row, Backspace opens nothing more.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.$$eval('.sheet', (s) => s.length), 1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.equal(await text(page, '.chosen-bar b'), '1 project', 'closing the sheet keeps the chosen set');
    await page.click('.chosen-bar .link-btn');
    assert.equal(await page.$('.chosen-bar'), null);
  });

  test('protecting a chosen project drops it from the chosen set at the next reload', async () => {
    await page.check('.ptable tbody tr:has-text("lonely") .pcheck');
    await page.waitForSelector('.chosen-bar');
    await page.click('.ptable tbody tr:has-text("lonely") .prow');
    await page.locator('aside .protect').click();
    await page.waitForSelector('aside .protect[aria-pressed="true"]');
    await page.waitForSelector('.chosen-bar', { state: 'detached' });
    // Backspace on a picked protected project with nothing chosen does nothing.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Backspace');
    assert.equal(await page.$('.sheet'), null);
    await app.host.confirm('yes');
    await page.locator('aside .protect').click();
    await page.waitForSelector('aside .protect[aria-pressed="false"]');
    await page.keyboard.press('Escape');
  });

  test('the clean sheet: loading, the preview, a busy run that ignores Escape and the scrim, and the cancel', async () => {
    const release = app.hold('clean_preview');
    await page.click('.ptable tbody tr:has-text("sleepy") .prow');
    await page.click('aside .free-btn');
    await page.waitForSelector('.sheet h2:has-text("Checking what can go…")');
    assert.deepEqual(await texts(page, '.sheet-foot .btn'), ['Cancel']);
    await calm(page);
    await shot(page, 'clean-loading');
    release();
    await page.waitForSelector('.sheet h2:has-text("Free 6 MB from 1 project")');
    // One project with folders: its what-goes panel, opened on its one group.
    const body = await text(page, '.sheet-body');
    assert.match(body, /^What goes 6 MB Downloaded packages Comes back: npm ci 6 MB 1 folder ▴ node_modules: libraries/);
    assert.match(body, /Never touched Your code, \.env files, databases, keys and git history Unsaved and unpushed work, protected folders, synced folders Anything a running program has open$/);
    assert.equal(await page.getAttribute('.sheet .btn.danger', 'title'), 'Removes 1 folder inside these projects. The projects stay.');
    assert.deepEqual(await texts(page, '.sheet-foot > *'), ['Logged before each delete. Undo reinstalls.', 'Cancel', 'Free 6 MB']);
    await calm(page);
    await shot(page, 'clean-preview');

    await app.host.confirm('hold');
    await page.click('.sheet .btn.danger');
    // The app's question is open: nothing is being freed yet, and the sheet says so.
    await page.waitForSelector('.sheet h2:has-text("Waiting for your answer…")');
    assert.equal(await text(page, '.sheet-head p'), "Answer DustPail's question to go ahead. Nothing has been deleted yet.");
    assert.equal(await page.locator('.sheet-body').isVisible(), false);
    await shot(page, 'clean-asking');
    // The yes, as the clean thread reports it.
    await page.evaluate(() => window.__dp_event('clean://confirmed', null));
    await page.waitForSelector('.sheet h2:has-text("Freeing 6 MB…")');
    assert.equal(await text(page, '.sheet-head p'), '0 KB so far. Each folder is checked again right before it goes.');
    assert.equal(await text(page, '.sheet-body'), 'Starting…');
    assert.equal(await text(page, '.sheet-foot'), "Keep DustPail open until it's done.");
    // Progress as the clean thread sends it: the newest 14 shown, newest first; only the
    // folders that went count towards the bytes freed so far.
    await page.evaluate(() => {
      for (let i = 1; i <= 16; i++) {
        const done = i % 4 !== 0;
        window.__dp_event('clean://progress', {
          kind: done ? 'done' : 'skipped',
          project: `p${i}`,
          label: 'node_modules',
          bytes: done ? 300_000 : 0,
          reason: done ? null : 'Touched since the preview',
        });
      }
    });
    await page.waitForSelector('.sheet-head p:has-text("4 MB so far.")');
    const shown = await texts(page, '.clean-events li');
    assert.equal(shown.length, 14);
    assert.equal(shown[0], 'p16 node_modules Touched since the preview');
    assert.equal(shown[1], 'p15 node_modules 300 KB');
    assert.equal(shown[13], 'p3 node_modules 300 KB');
    await shot(page, 'clean-running');
    await page.keyboard.press('Escape');
    await page.mouse.click(8, 400);
    assert.equal(await page.$$eval('.sheet', (s) => s.length), 1, 'busy: Escape and the scrim do nothing');
    assert.equal(await app.host.release('no'), true);
    await page.waitForSelector('.sheet h2:has-text("Nothing was deleted")');
    assert.equal(await text(page, '.sheet-head p'), 'Cancelled. Nothing was deleted.');
    assert.ok(existsSync(join(app.projects.sleepy, 'node_modules', 'big-package', 'blob.bin')));
    await shot(page, 'clean-error');
    await page.click('.sheet-foot .btn');
    await page.waitForSelector('.sheet', { state: 'detached' });
  });

  test('the app can send the window to the projects only on this computer', async () => {
    await app.host.request('main', 'open_room', { room: 'projects:risk' });
    await page.waitForSelector('.chips .risk-chip[aria-pressed="true"]');
    assert.deepEqual(await rowNames(page), ['lonely']);
    await chip('All').click();
  });

  test('History before any clean', async () => {
    await app.host.request('main', 'open_room', { room: 'history' });
    await page.waitForSelector('.history-room');
    await page.waitForSelector('.history-room p.dim:has-text("Nothing cleaned yet.")');
    assert.equal(await text(page, '.history-room h1'), 'Every clean, and how to take it back.');
    assert.equal(await page.getAttribute('.side-item[data-room="today"]', 'aria-current'), 'page');
    await page.click('.back-link');
    await page.waitForSelector('.sticker[data-plan="dead"]');
    await page.click('.side-item[data-room="projects"]');
    await page.waitForSelector('.ptable');
  });

  test('nothing to clean: the sheet says why and offers Close', async () => {
    // Both dead projects protected through the app while the page still shows the list it
    // read before (protected here, the header would offer nothing): the sheet finds nothing.
    await page.keyboard.press('Escape');
    for (const name of ['deadapp', 'lonely']) {
      assert.equal((await app.host.request('main', 'protect_set', { path: app.projects[name], on: true })).ok, true);
    }
    await page.click('.room-actions .btn:has-text("in dead projects")');
    await page.waitForSelector('.sheet h2:has-text("Nothing to clean right now")');
    assert.equal(
      await text(page, '.sheet-head p'),
      'Only dead projects (no work for 45+ days) are cleaned, and only folders that come back with one command.',
    );
    assert.deepEqual(await texts(page, '.sheet-foot .btn'), ['Close']);
    await calm(page);
    await shot(page, 'clean-nothing');
    await page.click('.sheet-foot .btn');
    for (const name of ['deadapp', 'lonely']) {
      await app.host.confirm('yes');
      assert.equal((await app.host.request('main', 'protect_set', { path: app.projects[name], on: false })).ok, true);
    }
    assert.deepEqual(app.problems, []);
  });
});
