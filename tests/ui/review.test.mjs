// The weekly review: its texts as tables, then the walk in Chromium over the scanned
// fixture projects, and the screen over a saved review that can't be read.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { calm, openApp, text, texts, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { MB, finding, project } from './support/records.mjs';

const r = await load(`export * from './rooms/review/rows';`);

const deps = (bytes) => finding({ detector: 'regenerable_dir', tier: 'regenerable', bytes, note: 'dependencies', restore_command: 'npm install' });
const big = project({ name: 'big', path: '/w/big', state: 'dead', findings: [deps(5 * MB)] });
const small = project({ name: 'small', path: '/w/small', state: 'dormant', findings: [deps(999_999)] });

test('keys, dots and side words', () => {
  const cases = [
    // [key, shift, project] → action
    ['f', false, big, { choice: 'finish', days: null }],
    ['F', false, big, { choice: 'finish', days: null }],
    ['s', false, big, { choice: 'snooze', days: 7 }],
    ['S', true, big, { choice: 'snooze', days: 30 }],
    ['c', false, big, { choice: 'clean', days: null }],
    ['c', false, small, null],
    ['ArrowRight', false, small, { choice: 'skip', days: null }],
    ['ArrowLeft', false, small, 'back'],
    ['x', false, big, null],
  ];
  for (const [key, shift, p, want] of cases) assert.deepEqual(r.keyAction(key, shift, p), want, `${key} ${shift} ${p.name}`);
  assert.equal(r.dotClass(1, 1, 'finish'), 'pdot now');
  assert.equal(r.dotClass(0, 1, undefined), 'pdot skip');
  assert.equal(r.dotClass(0, 1, 'clean'), 'pdot clean');
  assert.equal(r.dotClass(2, 1, undefined), 'pdot');
  assert.equal(r.sideWord(0, 1, big, 'snooze'), 'snoozed');
  assert.equal(r.sideWord(0, 1, big, undefined), 'skipped');
  assert.equal(r.sideWord(1, 1, big, undefined), '5 MB');
  assert.equal(r.sideWord(2, 1, small, undefined), '–');
  assert.equal(r.queuedLine([big, small], { '/w/big': 'clean' }), '5 MB queued to clean. Nothing goes until the preview at the end.');
  assert.equal(r.queuedLine([big, small], { '/w/big': 'finish' }), null);
  assert.equal(r.cleanButton(big), 'Clean up 5 MB ');
  assert.equal(r.cleanButton(small), 'Clean up ');
  assert.equal(r.freeButton([big]), 'Free 5 MB from 1 project…');
});

test('the end section', () => {
  const view = (week) => ({ queue: [], on_list: [], week: { week: 24, reviewed: 0, finish: [], cleaned: [], snoozed: 0, streak: 0, ...week } });
  assert.equal(r.endHeading(true, view({})), 'Nothing to decide this week.');
  assert.equal(r.endHeading(false, view({ reviewed: 1 })), 'Week 24: you made the call on 1 project.');
  assert.equal(r.endHeading(true, view({ reviewed: 3 })), 'Week 24: you made the call on 3 projects.');
  assert.deepEqual(r.endTiles(view({ finish: ['a'], cleaned: ['b', 'c'], snoozed: 1, streak: 1 })).map((t) => `${t.value} ${t.label}`), ['1 finishing', '2 cleaning up', '1 snoozed']);
  assert.deepEqual(r.endTiles(view({ streak: 2 })).map((t) => t.label).at(-1), 'weeks in a row');
});

// ---- In the browser ------------------------------------------------------------------------

let app;
let sent;
before(async () => {
  app = await openApp();
  sent = [];
  const request = app.host.request.bind(app.host);
  app.host.request = (label, cmd, args) => {
    sent.push({ cmd, args });
    return request(label, cmd, args);
  };
});
after(async () => app?.close());

const position = (page) => text(page, '.pdots .small');

test('the weekly review walked by keys, its end and the list', async () => {
  const { page, host } = app;
  await host.request('main', 'open_room', { room: 'review' });
  await page.waitForSelector('.review-card');
  const names = await texts(page, '.review-side-name');
  assert.ok(names.length >= 2, JSON.stringify(names));
  assert.equal(await position(page), `1 of ${names.length}`);
  await shot(page, 'review-walk');

  // Shift+S snoozes for a month; ← goes back; C on a project with enough to clean marks it.
  await page.keyboard.press('Shift+S');
  await page.waitForSelector(`.pdots .small:has-text("2 of ${names.length}")`);
  assert.deepEqual(sent.filter((s) => s.cmd === 'review_decide').at(-1).args.snoozeDays, 30);
  assert.equal((await texts(page, '.review-side-row .small'))[0], 'snoozed');
  await page.keyboard.press('ArrowLeft');
  await page.waitForSelector(`.pdots .small:has-text("1 of ${names.length}")`);
  assert.equal(await text(page, '.review-card h2'), names[0]);
  await page.keyboard.press('c');
  await page.waitForSelector(`.pdots .small:has-text("2 of ${names.length}")`);
  assert.equal(sent.filter((s) => s.cmd === 'review_decide').at(-1).args.choice, 'clean');
  assert.match(await text(page, '.review-side'), /queued to clean\. Nothing goes until the preview at the end\./);
  await shot(page, 'review-side');

  // The snooze menu, then F for the rest.
  await page.click('.snooze .btn');
  await page.waitForSelector('.snooze-menu');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.snooze-menu', { state: 'detached' });
  for (let i = 1; i < names.length; ++i) {
    await page.keyboard.press('f');
    await page.waitForSelector(i + 1 < names.length ? `.pdots .small:has-text("${i + 2} of ${names.length}")` : '.review-end');
  }
  assert.match(await text(page, '.review-end h1'), new RegExp(`^Week \\d+: you made the call on ${names.length} projects\\.$`));
  assert.deepEqual(await texts(page, '.review-tile .dim'), ['finishing', 'cleaning up', 'snoozed']);
  await shot(page, 'review-end');

  // The free button opens the clean sheet on the marked project, sleeping allowed.
  await page.click('.review-end .btn.primary:has-text("Free ")');
  await page.waitForSelector('.sheet .btn.danger');
  const preview = sent.filter((s) => s.cmd === 'clean_preview').at(-1);
  assert.equal(preview.args.sleeping, true);
  assert.equal(preview.args.names.length, 1);

  // The clean runs; the shared records are read again once, the review among them.
  const before = sent.length;
  await host.confirm('yes');
  await page.click('.sheet .btn.danger');
  await page.waitForSelector('.sheet h2:has-text("Freed")');
  await page.click('.sheet .btn:has-text("Done")');
  await page.waitForSelector('.sheet', { state: 'detached' });
  await page.waitForSelector('.review-end .btn.primary:has-text("Free ")', { state: 'detached' });

  // "Share my week": the week card alone, with the names box. What it asks comes after the
  // reload's reads, so by then they have all been sent.
  await page.click('.review-end .btn:has-text("Share my week")');
  await page.waitForSelector('.sheet .share-preview img');
  const afterClean = sent.slice(before).map((s) => s.cmd);
  const reads = afterClean.filter((c) => c === 'report_get' || c === 'review_get');
  assert.deepEqual(reads, ['report_get', 'review_get'], afterClean.join(' '));
  assert.equal(await text(page, '.sheet h2'), 'Share your week');
  assert.equal(await page.$('.sheet .switch'), null);
  assert.notEqual(await page.$('.sheet .share-hide'), null);
  await shot(page, 'review-share');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.sheet', { state: 'detached' });

  // "On your list": the finished projects; Done takes one off.
  const listed = await texts(page, '.on-list-row b');
  assert.equal(listed.length, names.length - 1);
  await calm(page).catch(() => {});
  await shot(page, 'review-on-list');
  await page.click('.on-list-row .btn.quiet:has-text("Done")');
  await until(async () => (await texts(page, '.on-list-row b')).length === listed.length - 1);
  assert.equal(sent.filter((s) => s.cmd === 'review_done').length, 1);
  assert.deepEqual(app.problems, []);
});

describe("the weekly review over a saved review that can't be read", () => {
  const damaged = '{"decisions":[{"path":"/w/x","name":"x","choice":"snooze"';
  let damagedApp;
  before(async () => {
    damagedApp = await openApp({ stateFiles: { 'review.json': damaged } });
  });
  after(async () => damagedApp?.close());

  test('the screen and a toast say so, and where a copy is kept', async () => {
    const { page, host, world } = damagedApp;
    await host.request('main', 'open_room', { room: 'review' });
    const start = `DustPail couldn't read its weekly review, ${join(world.state, 'review.json')}, so the review shows none of your earlier decisions.`;
    await page.waitForSelector(`.toast:has-text(${JSON.stringify(start)})`);
    const notice = await text(page, '.review-room .review-notice');
    assert.ok(notice.startsWith(start), notice);
    assert.match(notice, / A copy is kept in review\.json\.bad-\d{4}-\d\d-\d\d-\d{6}\. Fix the file or move it aside, then try again\.$/);
    assert.equal(await text(page, '.toast'), notice);
    assert.equal(readFileSync(join(world.state, 'review.json'), 'utf8'), damaged, 'the file stays as it was');
    await calm(page).catch(() => {});
    await shot(page, 'review-damaged');
    assert.deepEqual(damagedApp.problems, []);
  });
});
