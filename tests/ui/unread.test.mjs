// A repository git can't read, in Chromium against tools/cmdhost: a clone made with --shared
// whose source (where its objects are) has moved away, with an unpushed commit three days
// old and files two months old. The Projects screen and its inspector say git couldn't read
// it rather than calling it dead with no commits, offer nothing to free and no backup, and
// the scan's notice says so; with the source back, the facts return.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openApp, text, texts } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { ageTree, daysAgo, gitOut, nodeModules, nodeProject, writeFile } from './support/fixtures.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';
import { MiB } from './support/projects.mjs';

const skip = noDist || noChromium || noBridge || noCmdhost;

function buildClone(world) {
  // The source lies outside the scanned home, on a "drive" of its own.
  const drive = join(world.root, 'drive');
  const source = nodeProject(join(drive, 'source'), { days: 90, remote: false });
  const clone = join(world.home, 'code', 'clone');
  mkdirSync(join(world.home, 'code'), { recursive: true });
  execFileSync('git', ['clone', '-q', '--shared', source, clone], { env: { PATH: process.env.PATH, HOME: world.home, GIT_CONFIG_NOSYSTEM: '1' } });
  const when = daysAgo(3).toISOString();
  writeFile(join(clone, 'src', 'cart.ts'), 'export const cart = [];\n');
  gitOut(clone, ['add', '--', 'src/cart.ts']);
  execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.invalid', 'commit', '-q', '-m', 'Add the cart'], {
    cwd: clone,
    env: { PATH: process.env.PATH, HOME: world.home, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when },
  });
  nodeModules(clone, 3 * MiB);
  ageTree(clone, daysAgo(60));
  const away = join(drive, 'away');
  renameSync(source, away);
  return { clone, source, away };
}

describe('a repository git cannot read, over the command host', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await openApp({ build: buildClone });
    page = app.page;
    await page.click('.side-item[data-room="projects"]');
    await page.waitForSelector('.ptable');
  });
  after(async () => {
    await app?.close();
  });

  const scanAgain = async () => {
    const done = app.host.nextEvent('scan://done');
    await page.click('.room-actions .btn:has-text("Scan again")');
    await done;
    await page.waitForSelector('.room-actions .btn:has-text("Scan again"):not([disabled])');
  };

  test('the list, the graveyard and the inspector say the facts are unknown', async () => {
    const row = '.ptable tbody tr:has-text("clone")';
    assert.deepEqual(await texts(page, `${row} .tag`), ["git can't read it"]);
    assert.equal(await text(page, `${row} td:last-child`), 'left alone');
    assert.equal(await page.getAttribute(`${row} .prow`, 'aria-label'), "clone, unknown, git can't read it, left alone, not cleaned");
    assert.equal(await page.getAttribute(`${row} .pcheck`, 'title'), "Git can't read it: never cleaned");
    assert.equal(await page.isDisabled(`${row} .pcheck`), true);
    assert.equal(await page.locator('.room-actions .btn', { hasText: 'in dead projects' }).count(), 0);

    await page.click('.switch button:has-text("Graveyard")');
    assert.deepEqual(await texts(page, '.graveyard .flag'), ["git can't read it"]);
    assert.deepEqual(await texts(page, '.graveyard .cause'), ['unknown']);
    await page.click('.switch button:has-text("List")');

    await page.click(`${row} .prow`);
    const aside = page.locator('aside[aria-label="clone details"]');
    await aside.waitFor();
    // No "Dead", no "0 commits": the state is unknown, the dates are the files'.
    // The dates its files give, and no count of commits.
    assert.match(await aside.locator('.insp-state').textContent(), /^Unknown · [^·]+$/);
    assert.equal(await text(page, 'aside .insp-note'), "Where you left off Unknown: git couldn't read this repository.");
    assert.match(await aside.textContent(), /Left alone until git can read it/);
    assert.equal((await texts(page, 'aside .facts div'))[0], "Code git can't read it");
    assert.equal(await aside.locator('.free-btn').textContent(), "Git can't read it");
    assert.equal(await aside.locator('.free-btn').isDisabled(), true);
    assert.equal(await aside.locator('.risk-card').count(), 0, 'no call to back it up');
    assert.doesNotMatch(await aside.textContent(), /Dead|No commits yet|never pushed/);
    await shot(page, 'projects-inspector-unread');
  });

  test("a scan says git couldn't read it; with the source back the facts return", async () => {
    // The notice shows for a few seconds once the scan is done: watched for from before it starts.
    const notice = "Git couldn't read clone, so DustPail leaves it alone until git can read it again.";
    const told = page.waitForFunction((want) => [...document.querySelectorAll('.toast')].some((t) => t.textContent === want), notice);
    await scanAgain();
    await told;

    renameSync(app.projects.away, app.projects.source);
    await scanAgain();
    const aside = page.locator('aside[aria-label="clone details"]');
    await page.waitForFunction(() => document.querySelector('aside .insp-state')?.textContent.startsWith('Alive'));
    assert.match(await aside.locator('.insp-state').textContent(), / · 2 commits$/);
    assert.equal(await text(page, 'aside .insp-note'), 'Where you left off “Add the cart”');
    assert.deepEqual(await texts(page, '.ptable tbody tr:has-text("clone") .tag'), ['not pushed']);
  });
});
