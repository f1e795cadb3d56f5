// The three small windows in Chromium against cmdhost: the picker (search rules, late answers,
// prefix, copy and close, Escape, "picker://open"), the suggestion list, and the menu-bar panel
// before and after a scan. Snippets come from a library file the test writes, through the real
// snippet and emoji commands.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openWindows, openWorld, pauseClock, text, texts, until, within } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { noChromium, noCmdhost, noDist, repo } from './support/paths.mjs';

const skip = noDist || noCmdhost || noChromium;

const LIBRARY = {
  version: 1,
  snippets: [
    { trigger: ';review', text: 'Review this diff. Be brief.', kind: 'prompt', uses: 3 },
    { trigger: ':tada', text: '🎉', kind: 'emoji', uses: 0 },
    { trigger: ';plan', text: 'Plan first, then code.', kind: 'prompt', uses: 3 },
  ],
};

// The titles as written (two spaces between an emoji and its name).
const titles = (page) => page.$$eval('.picker-title', (els) => els.map((e) => e.textContent));

function writeLibrary(world, library = LIBRARY) {
  writeFileSync(join(world.state, 'snippets.json'), JSON.stringify(library, null, 2), { mode: 0o600 });
}

describe('picker', { skip }, () => {
  let w;
  let ui;
  let page;
  let late = null; // one query whose answer the test holds back
  before(async () => {
    w = await openWorld({ build: null });
    writeLibrary(w.world);
    assert.equal((await w.host.request('main', 'settings_save', { patch: { snippet_prefix: '>', picker_shortcut: 'alt+space' } })).ok, true);
    const request = w.host.request.bind(w.host);
    w.host.request = async (label, cmd, args) => {
      if (cmd === 'snippets_find' && late && late.query === args?.query) await late.gate;
      return request(label, cmd, args);
    };
    ui = await openWindows({ host: w.host, labels: ['picker'] });
    page = ui.page;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('opening searches snippets only, with the prefix; two characters add emoji', async () => {
    await page.waitForSelector('.picker-row');
    assert.deepEqual(await titles(page), ['🎉  >tada', '>plan', '>review']);
    assert.deepEqual(await texts(page, '.picker-head'), ['Snippets']);
    assert.equal(ui.sent('emoji_search').length, 0);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Find a snippet or emoji');

    await page.keyboard.type('t');
    await until(() => ui.sent('snippets_find').some((s) => s.args.query === 't'));
    assert.equal(ui.sent('emoji_search').length, 0, 'one character searches snippets only');
    await page.keyboard.type('a');
    await page.waitForSelector('.picker-head:has-text("Emoji")');
    assert.deepEqual(ui.sent('emoji_search').map((s) => s.args.query), ['ta']);
    assert.ok((await titles(page)).includes('🌮  :taco:'));
    await page.keyboard.type('d');
    await page.waitForFunction(() => !document.querySelector('.picker-title')?.textContent.includes(':taco:') && document.querySelectorAll('.picker-row').length > 2);
    // The snippet first, then the emoji, best first.
    assert.deepEqual((await titles(page)).slice(0, 2), ['🎉  >tada', '🎉  :tada:']);
    assert.equal((await texts(page, '.picker-sub'))[0], 'party popper');
    await shot(page, 'picker-search');
    assert.deepEqual(ui.problems, []);
  });

  test('arrows move without wrapping; Return copies what cannot be typed, then closes', async () => {
    const selected = () => page.$$eval('.picker-row', (rows) => rows.findIndex((r) => r.getAttribute('aria-selected') === 'true'));
    assert.equal(await selected(), 0);
    await page.keyboard.press('ArrowUp');
    assert.equal(await selected(), 0);
    const rows = (await titles(page)).length;
    for (let i = 0; i < rows + 2; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await selected(), rows - 1);
    for (let i = 0; i < rows - 2; i++) await page.keyboard.press('ArrowUp');
    assert.equal(await selected(), 1);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.picker-note:has-text("Copied. Paste it with Ctrl+V.")');
    assert.deepEqual(ui.sent('picker_insert').map((s) => s.args), [{ kind: 'emoji', value: '🎉' }]);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '🎉');
    await shot(page, 'picker-copied');
    await until(() => ui.sent('picker_close').length === 1);
  });

  test('"picker://open" clears the query and the note and takes the focus', async () => {
    await page.evaluate(() => document.activeElement?.blur());
    const prefixes = ui.sent('picker_prefix').length;
    assert.equal(await w.host.control('press'), true);
    await page.waitForFunction(() => document.querySelector('.picker-search input')?.value === '');
    await page.waitForSelector('.picker-row');
    assert.equal(await page.$('.picker-note'), null);
    await until(() => ui.sent('picker_prefix').length === prefixes + 1);
    await page.waitForFunction(() => document.activeElement === document.querySelector('.picker-search input'));
  });

  test('a late answer never replaces the list of the last query', async () => {
    // ";deploy" matches "pl" but not "pla".
    writeLibrary(w.world, { ...LIBRARY, snippets: [...LIBRARY.snippets, { trigger: ';deploy', text: 'Ship it.', kind: 'prompt', uses: 0 }] });
    let release;
    late = { query: 'pl', gate: new Promise((ok) => (release = ok)) };
    await page.keyboard.type('pla');
    await until(() => ui.sent('snippets_find').some((s) => s.args.query === 'pla'));
    // Snippet rows carry the prefix; the emoji rows below them don't.
    await page.waitForFunction(
      () => [...document.querySelectorAll('.picker-title')].map((e) => e.textContent).filter((t) => t.includes('>')).join('|') === '>plan',
    );
    release();
    const held = await until(() => ui.sent('snippets_find').filter((s) => s.args.query === 'pl' && s.reply));
    assert.ok(held.at(-1).reply.value.some((x) => x.trigger === ';deploy'));
    // The answer for "pl" came too late to be shown.
    await within(page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))), 'two paints of the picker');
    assert.deepEqual((await titles(page)).filter((t) => t.includes('>')), ['>plan']);
    late = null;
    writeLibrary(w.world);
  });

  test('an insert the host refuses shows its sentence; nothing matching says so; Escape closes', async () => {
    await page.fill('.picker-search input', 'zzzz');
    await page.waitForSelector('.picker-note:has-text("Nothing matches.")');
    writeLibrary(w.world, { ...LIBRARY, snippets: [...LIBRARY.snippets, { trigger: ';gone', text: 'Deleted meanwhile.', kind: 'prompt', uses: 0 }] });
    await page.fill('.picker-search input', 'gone');
    await page.waitForSelector('.picker-title:has-text(">gone")');
    writeLibrary(w.world); // deleted meanwhile
    await page.keyboard.press('Enter');
    await page.waitForSelector('.picker-note:has-text("That snippet is gone.")');
    const closes = ui.sent('picker_close').length;
    await page.keyboard.press('Escape');
    await until(() => ui.sent('picker_close').length === closes + 1);
    assert.deepEqual(ui.problems, []);
  });
});

describe('suggestion list', { skip }, () => {
  let w;
  let ui;
  before(async () => {
    w = await openWorld({ build: null });
    ui = await openWindows({ host: w.host, labels: ['suggest'] });
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  // The payload as the expander sends it (the golden record, kept in step with the app's by
  // tests/app/records_test.cpp): its choice has moved off the first row.
  test('draws nothing without items, and marks the chosen row', async () => {
    const { page } = ui;
    await page.waitForFunction(() => document.getElementById('root') !== null);
    assert.equal(await page.$eval('#root', (r) => r.childElementCount), 0);
    const send = (payload) => page.evaluate((p) => window.__dp_event('suggest://items', p), payload);
    const sent = JSON.parse(readFileSync(join(repo, 'tests', 'golden', 'records', 'SuggestItems.json'), 'utf8'));
    assert.ok(sent.sel > 0 && sent.sel < sent.items.length, 'the record shows a moved choice');
    // The page starts listening a moment after its root is there (an event sent before is not
    // seen, as the app's own list warms its page up): sent again until the list shows.
    await until(async () => {
      await send(sent);
      return page.$('[role=listbox][aria-label="Suggestions"]');
    }, { what: 'the list to show the rows sent' });
    assert.deepEqual(await texts(page, '.suggest-row b'), sent.items.map((i) => i.label));
    const marked = sent.items.map((_, i) => String(i === sent.sel));
    assert.deepEqual(await page.$$eval('.suggest-row', (rows) => rows.map((r) => r.getAttribute('aria-selected'))), marked);
    assert.deepEqual(await page.$$eval('.suggest-row', (rows) => rows.map((r) => r.classList.contains('selected'))), marked.map((m) => m === 'true'));
    assert.equal(await text(page, '.suggest-foot'), '↵ pick esc close');
    await shot(page, 'suggest-list');
    await send({ ...sent, kind: 'show', items: [], sel: 0 });
    await page.waitForFunction(() => document.getElementById('root').childElementCount === 0);
    await send(null);
    assert.equal(await page.$eval('#root', (r) => r.childElementCount), 0);
    assert.deepEqual(ui.problems, []);
  });
});

describe('menu-bar panel', { skip }, () => {
  let w;
  let ui;
  let page;
  const library = structuredClone(LIBRARY);
  before(async () => {
    w = await openWorld();
    writeLibrary(w.world, library);
    ui = await openWindows({ host: w.host, labels: ['menubar'] });
    page = ui.page;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('before a scan: the disk card asks to scan first', async () => {
    await page.waitForSelector('.disk-card');
    assert.equal(await text(page, '.mb-scanned'), 'not scanned yet');
    assert.equal(await text(page, '.mb-free'), 'Open DustPail to scan');
    // The disk's use moves with whatever else the machine does: compare with the reading the
    // page itself was given, never a second one.
    await until(() => ui.sent('disk').some((s) => s.reply));
    const disk = ui.sent('disk').filter((s) => s.reply).at(-1).reply.value;
    const percent = Math.round(((disk.total - disk.free) / disk.total) * 100);
    const meter = await page.$eval('[role=meter]', (m) => [m.getAttribute('aria-label'), m.getAttribute('aria-valuenow'), m.getAttribute('aria-valuemax')]);
    assert.deepEqual(meter, ['Disk used', String(percent), '100']);
    assert.equal(await text(page, '.mb-big'), `${percent}% full`);
    await shot(page, 'menubar-before-scan');
  });

  test('after a scan: the time, what can go and the projects only here', async () => {
    const done = w.host.nextEvent('scan://done');
    assert.equal((await w.host.request('main', 'scan_start')).ok, true);
    await done;
    await page.waitForSelector('.mb-scanned:has-text("scanned just now")');
    // 254 MB of dead projects' packages can go: under the panel's gigabyte, so no button.
    await page.waitForSelector('.mb-calm');
    assert.equal(await page.$('.mb-free'), null);
    assert.equal(await text(page, '.mb-calm'), 'Nothing big to clean. Plenty of room. For now.');
    assert.equal(await text(page, '.mb-warn'), '1 project only on this computer. Back them up.');
    // The panel reads the protected folders too, so its clean button counts what a clean takes.
    const reads = ui.sent('protected_list');
    assert.ok(reads.length > 0);
    assert.ok(reads.every((r) => r.label === 'menubar' && r.reply.ok), JSON.stringify(reads));
    await shot(page, 'menubar-after-scan');
  });

  test('chips copy, count a use and follow the new order', async () => {
    assert.deepEqual(await texts(page, '.mb-chip'), [';plan', ';review', '🎉 ;tada']);
    assert.equal(await page.$eval('.mb-chip', (c) => c.title), 'Plan first, then code.');
    // "Copied" stays for a moment of the page's clock: the test stops that clock and moves it
    // itself, so a slow machine can't let the moment pass before it is looked at.
    await page.clock.install();
    await pauseClock(page, 100);
    await page.click('.mb-chip:has-text(";review")');
    await page.waitForSelector('.mb-chip:has-text("Copied")');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Review this diff. Be brief.');
    assert.deepEqual(ui.sent('snippets_used').map((s) => s.args), [{ trigger: ';review' }]);
    // 4 uses now: first, and still reading "Copied".
    await until(() => ui.sent('snippets_used')[0].reply);
    await page.waitForFunction(() => [...document.querySelectorAll('.mb-chip')].map((c) => c.innerText.replace(/\s+/g, ' ').trim()).join('|') === 'Copied|;plan|🎉 ;tada');
    await page.clock.runFor(2000);
    await page.waitForSelector('.mb-chip:has-text(";review")');
    assert.deepEqual(await texts(page, '.mb-chip'), [';review', ';plan', '🎉 ;tada']);
    await page.clock.resume();
  });

  test('each link opens its room in the main window', async () => {
    const rooms = [
      ['.mb-warn', 'projects:risk'],
      ['.mb-all', 'snippets'],
      ['.mb-foot .link-btn', 'today'],
    ];
    if (await page.$('.mb-free')) rooms.push(['.mb-free', 'today']);
    for (const [selector, room] of rooms) {
      const before = ui.sent('open_room').length;
      await page.click(selector);
      await until(() => ui.sent('open_room').length === before + 1);
      const sent = ui.sent('open_room').at(-1);
      assert.deepEqual(sent.args, { room });
      await until(() => sent.reply);
      assert.equal(sent.reply.ok, true);
    }
    const events = w.host.events.filter((e) => e.event === 'app://room').map((e) => e.payload);
    assert.deepEqual(events, rooms.map(([, room]) => room));
    assert.deepEqual(ui.problems, []);
  });
});
