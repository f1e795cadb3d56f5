// The Safety screen in Chromium on the screens' projects plus one that committed a key and
// pushed it: before and after a check, the leak card's links and prompt, a tick that lives
// through a reload, and the commit guard on and off.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { calm, gate, openWindows, openWorld, text, texts, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { buildProjects, leakyProject } from './support/projects.mjs';

let KEY;
function withLeak(world) {
  const projects = buildProjects(world);
  const leaky = leakyProject(world, projects.code);
  KEY = leaky.key;
  return { ...projects, leaky: leaky.dir };
}

let w;
let ui;
let page;
before(async () => {
  // Cursor isn't installed here: the card names the editor that is.
  w = await openWorld({ build: withLeak, scan: true, args: () => ['--missing-apps', 'cursor.desktop'] });
  gate(w.host);
  ui = await openWindows({ host: w.host });
  page = ui.page;
  await page.waitForSelector('nav.sidebar');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
});
after(async () => {
  await ui?.close();
  await w?.close();
});

const rowTitles = () => texts(page, '.check-row b');

test('Safety before a check: not checked yet, and the check button', async () => {
  await w.host.request('main', 'open_room', { room: 'keys' });
  await page.waitForSelector('.safety-room .check-row');
  const titles = await rowTitles();
  assert.equal(titles[0], 'Keys in git: not checked yet');
  assert.equal(titles[1], 'Code only on this computer: 1 project');
  assert.equal(await text(page, '.room-actions .btn'), 'Check my projects');
  await page.waitForSelector('#guard-title');
  assert.equal(await text(page, '#guard-title'), 'Leak guard off');
  await shot(page, 'safety-before');
});

test('a check finds the key: rows, heading, leak card, provider link and prompt', async () => {
  const done = w.host.nextEvent('leaks://done');
  await page.click('.room-actions .btn');
  await done;
  await page.waitForSelector('.leak-card');
  assert.equal((await rowTitles())[0], 'Keys in git: 1 project');
  assert.match(await text(page, '.room-head h1'), /^\d things? (to fix\. One can't wait\.|worth a look\.)$/);
  const card = page.locator('.leak-card');
  assert.match(await card.locator('.leak-head').innerText(), /leaky/);
  assert.match(await card.locator('.leak-head').innerText(), /Pushed to a local folder/);
  assert.match(await card.locator('.leak-files').innerText(), /OpenAI key config\.js still in your files/);
  assert.equal(await text(page, '.leak-card .link-btn'), 'OpenAI ↗');
  await page.click('.leak-card .link-btn');
  // The open goes through the host after the click returns; ask until it is there.
  const opened = await until(async () => (await w.host.log()).opened.filter((o) => o.kind === 'uri'));
  assert.deepEqual(opened.at(-1), { kind: 'uri', target: 'https://platform.openai.com/api-keys' });

  assert.equal(await text(page, '.leak-card button:has-text("Open in")'), 'Open in VS Code');
  await page.click('.leak-card button:has-text("Copy the prompt")');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Copied. Paste it into your agent in VS Code.');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /config\.js/);
  assert.ok(!copied.includes(KEY));
  // No key value anywhere on the page.
  assert.ok(!(await page.content()).includes(KEY));
  await calm(page);
  await shot(page, 'safety-after-check');
});

test('a tick survives a reload and changes the keys row', async () => {
  await page.check('.leak-card input[type="checkbox"]');
  await page.waitForSelector('.leak-card.done');
  assert.equal((await rowTitles())[0], 'Keys changed; history still to clean');
  await page.reload();
  await page.waitForSelector('nav.sidebar');
  await w.host.request('main', 'open_room', { room: 'keys' });
  await page.waitForSelector('.leak-card.done');
  assert.ok(await page.isChecked('.leak-card input[type="checkbox"]'));
  assert.match(await text(page, '.fix-progress'), /Keys changed in 1 of 1 pushed project\./);
  await shot(page, 'safety-ticked');
});

test('the guard turns on and off through the native question', async () => {
  await w.host.confirm('no');
  await page.click('.guard-card button:has-text("Turn on…")');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Cancelled. Nothing changed.');
  assert.equal(await text(page, '#guard-title'), 'Leak guard off');
  await calm(page);
  await w.host.confirm('yes');
  await page.click('.guard-card button:has-text("Turn on…")');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Leak guard is on. Every commit on this computer is checked first.');
  assert.equal(await text(page, '#guard-title'), 'Leak guard on');
  assert.ok((await rowTitles()).includes('Leak guard is on'));
  await calm(page);
  await shot(page, 'safety-guard-on');
  await w.host.confirm('yes');
  await page.click('.guard-card button:has-text("Turn off…")');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Leak guard is off.');
  assert.equal(await text(page, '#guard-title'), 'Leak guard off');
  assert.deepEqual(ui.problems, []);
});
