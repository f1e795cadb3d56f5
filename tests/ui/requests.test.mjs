// What one room asks of another, and the records the rooms share, over the scanned fixture
// projects: a request is handled once, and a change made in one room shows in every room.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fromPalette, openApp, texts, until, within } from './support/app.mjs';
import { shot } from './support/browser.mjs';

let app;
before(async () => (app = await openApp()));
after(async () => app?.close());

// Waits until the page has painted twice and run what it scheduled after painting (Preact's
// effects), so anything a freshly drawn room would do by itself has been done.
const painted = (page) =>
  within(
    page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))))),
    'two paints of the page',
  );

async function visit(page, room, drawn) {
  await page.click(`.side-item[data-room="${room}"]`);
  await page.waitForSelector(drawn);
  await painted(page);
  await painted(page);
}

test('the palette\'s "New snippet" opens the editor once, not on every later visit', async () => {
  const { page } = app;
  await fromPalette(page, 'new snippet', 'act-snippet');
  await page.waitForSelector('.sheet h2:has-text("New snippet")');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.sheet', { state: 'detached' });

  for (let i = 0; i < 2; ++i) {
    await visit(page, 'today', '.today');
    // The library has loaded once the room's own "New snippet" can be pressed.
    await visit(page, 'snippets', '.snippets-room .room-actions .btn:has-text("New snippet"):not([disabled])');
    assert.deepEqual(await texts(page, '.sheet h2'), [], `visit ${i + 1}`);
  }
  await shot(page, 'requests-snippets-again');
  assert.deepEqual(app.problems, []);
});

test('"Done" on a row of "On your list" takes the project off Today too', async () => {
  const { page, host } = app;
  // A sheet left open by a failure above would cover the rooms.
  if ((await page.$('.sheet')) !== null) {
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
  }
  await host.request('main', 'open_room', { room: 'review' });
  await page.waitForSelector('.review-card');
  const name = (await texts(page, '.review-card h2'))[0];
  await page.click('.review-actions .btn.decide:has-text("Finish it")');
  await page.waitForSelector(`.on-list-row b:has-text("${name}")`);

  // Today lists it while it is on the list.
  await visit(page, 'today', '.today .review-teaser');
  assert.ok((await texts(page, '.review-teaser .on-list strong')).includes(name), name);

  // The weekly review has no sidebar item: the app opens it.
  await host.request('main', 'open_room', { room: 'review' });
  await page.waitForSelector('.on-list-row');
  await page.click(`.on-list-row:has(b:has-text("${name}")) .btn.quiet:has-text("Done")`);
  await until(async () => !(await texts(page, '.on-list-row b')).includes(name));
  const answer = await host.request('main', 'review_get');
  assert.ok(!answer.value.on_list.some((d) => d.name === name), JSON.stringify(answer.value.on_list));

  await visit(page, 'today', '.today');
  assert.deepEqual((await texts(page, '.review-teaser .on-list strong')).filter((n) => n === name), []);
  await shot(page, 'requests-today-after-done');
  assert.deepEqual(app.problems, []);
});
