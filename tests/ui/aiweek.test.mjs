// The AI week screen and the share sheet: their texts as tables, then the flow in Chromium
// over cmdhost with agent logs written into the test home.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { calm, openApp, text, texts, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { writeFile } from './support/fixtures.mjs';

const r = await load(`export * from './rooms/aiweek/rows'; export * from './sheets/share/texts';`);

const week = (fields = {}) => ({
  start: '2025-06-09',
  end: '2025-06-15',
  active_minutes: 125,
  agent_minutes: 125,
  prev_active_minutes: 0,
  days: ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].map((label, i) => ({ date: `2025-06-${9 + i}`, label, minutes: i === 2 ? 100 : i === 4 ? 25 : 0, prompts: 0 })),
  hours: Array.from({ length: 24 }, (_, h) => (h === 21 ? 100 : h === 9 ? 25 : 0)),
  prompts: 12,
  sessions: 3,
  files_touched: 4,
  output_tokens: 0,
  total_tokens: 12_345,
  models: [['Sonnet 4.5', 9]],
  tools: [['Claude Code', 125]],
  projects: [{ name: 'shop', minutes: 125, prompts: 12 }],
  busiest_day: ['Wed', 100],
  peak_hour: 21,
  late_night_minutes: 0,
  streak_days: 1,
  verdict: 'Focused',
  verdict_line: 'One project, one job.',
  partial: false,
  ...fields,
});

test('the hero line', () => {
  const cases = [
    [{}, 'Mon to Sun. Mostly around 9 pm.'],
    [{ prev_active_minutes: 100 }, 'Mon to Sun. +25% vs last week. Mostly around 9 pm.'],
    [{ prev_active_minutes: 125 }, 'Mon to Sun. +0% vs last week. Mostly around 9 pm.'],
    [{ prev_active_minutes: 250 }, 'Mon to Sun. -50% vs last week. Mostly around 9 pm.'],
    [{ streak_days: 3, peak_hour: null }, 'Mon to Sun. 3 days in a row.'],
    [{ agent_minutes: 185 }, 'Mon to Sun. Mostly around 9 pm. Your agents worked 3 h 5 m in parallel.'],
    [{ agent_minutes: 184 }, 'Mon to Sun. Mostly around 9 pm.'],
  ];
  for (const [fields, want] of cases) assert.equal(r.heroLine(week(fields)), want, JSON.stringify(fields));
  assert.equal(r.heroTitle(week()), '2 h 5 m with AI this week.');
});

test('days, hours and notes', () => {
  const bars = r.dayBars(week());
  assert.deepEqual(bars.map((b) => [b.text, b.height, b.top]).slice(0, 5), [['', 4, false], ['', 4, false], ['1 h 40 m', 100, true], ['', 4, false], ['25 m', 25, false]]);
  assert.equal(bars[0].described, 'Mon, 0 m');
  const cells = r.hourCells(week());
  assert.deepEqual([cells[0].opacity, cells[9].opacity, cells[21].opacity], [0.08, 0.25 + 0.75 * 0.25, 1]);
  assert.equal(cells[21].title, '9 pm: 1 h 40 m');
  assert.equal(r.busiestLabel(week()), 'Busiest around 9 pm');
  assert.equal(r.busiestLabel(week({ peak_hour: null })), 'Busiest around –');
  assert.equal(r.lateNote(week({ late_night_minutes: 30 })), null);
  assert.equal(r.lateNote(week({ late_night_minutes: 31 })), '31 m after midnight. Quill saw that.');
  assert.ok(r.closingLine(week({ partial: true })).endsWith(' Some older logs were skipped to keep this fast.'));
  assert.deepEqual(r.offeredLayouts(null), ['ai_week']);
  assert.deepEqual(r.offeredLayouts(['ai_clock', 'ai_week']), ['ai_clock', 'ai_week']);
});

test('the share sheet texts', () => {
  assert.equal(r.savedToast('/home/ada/Downloads/DustPail week 2025-06-15 10.00.00.png'), 'Saved to Downloads: DustPail week 2025-06-15 10.00.00.png');
  assert.deepEqual(['graveyard', 'week', 'cooked', 'ai_week', 'ai_clock', 'ai_ratio'].map(r.offersHideNames), [true, true, true, false, false, false]);
  assert.deepEqual(r.DEFAULT_LAYOUTS.map(r.styleName), ['Graveyard', 'Death certificate', 'How cooked']);
});

// ---- In the browser ------------------------------------------------------------------------

// Noon UTC yesterday: inside this week whatever the hour.
function yesterdayNoon() {
  const d = new Date();
  d.setUTCHours(12, 0, 0, 0);
  return new Date(d.getTime() - 86_400_000);
}

// A Claude Code session: a prompt, then a line every 4 minutes for `minutes` minutes.
function writeSession(home, name, start, minutes, cwd) {
  const at = (m) => new Date(start.getTime() + m * 60_000).toISOString();
  const lines = [JSON.stringify({ type: 'user', cwd, sessionId: name, message: { role: 'user', content: 'build it' }, timestamp: at(0) })];
  for (let m = 4; m <= minutes; m += 4) lines.push(JSON.stringify({ type: 'system', subtype: 'info', cwd, timestamp: at(m) }));
  writeFile(join(home, '.claude', 'projects', '-w', `${name}.jsonl`), `${lines.join('\n')}\n`);
}

let app;
before(async () => (app = await openApp()));
after(async () => app?.close());

test('AI week: empty, then read once the week aged; its share sheet', async () => {
  const { page, host, world, projects } = app;
  await host.request('main', 'open_room', { room: 'aiweek' });
  await page.waitForSelector('.aiweek-room h1:has-text("No AI time this week yet.")');
  await calm(page).catch(() => {});
  await shot(page, 'aiweek-empty');

  const shop = Object.values(projects ?? {}).find((p) => typeof p === 'string') ?? join(world.home, 'w');
  writeSession(world.home, 'one', yesterdayNoon(), 40, shop);
  // The kept week serves until it is 600 seconds old.
  await host.request('main', 'open_room', { room: 'today' });
  await host.request('main', 'open_room', { room: 'aiweek' });
  await page.waitForSelector('.aiweek-room h1:has-text("No AI time this week yet.")');
  await host.advance(600);
  await host.request('main', 'open_room', { room: 'today' });
  await host.request('main', 'open_room', { room: 'aiweek' });
  await page.waitForSelector('.ai-hero h1');
  assert.equal(await text(page, '.ai-hero h1'), '40 m with AI this week.');
  assert.match(await text(page, '.ai-figures'), /^1 prompt · 1 session · 0 files touched · 0 tokens$/);
  assert.ok((await text(page, '.ai-verdict')).startsWith('Verdict'));
  assert.deepEqual(await texts(page, '.card h2'), ['Each day', 'Where the time went']);
  assert.equal((await texts(page, '.ai-hour')).length, 24);
  await shot(page, 'aiweek');

  // The share sheet: the AI styles, no names box.
  await page.click('.ai-hero .btn.primary:has-text("Share my AI week")');
  await page.waitForSelector('.sheet .share-preview img');
  assert.equal(await text(page, '.sheet h2'), 'Share your AI week');
  assert.deepEqual(await texts(page, '.sheet .switch button'), ['The verdict', 'The clock']);
  assert.equal(await page.$('.sheet .share-hide'), null);
  await shot(page, 'share-ai');

  await page.click('.sheet .btn:has-text("Copy image")');
  await page.waitForSelector('.toast:has-text("Image copied.")');
  await page.click('.sheet .btn:has-text("Post on x.com")');
  await page.waitForSelector('.toast:has-text("Paste it into the post")');
  const log = await host.log();
  assert.deepEqual(log.clipboard, [
    { kind: 'image', width: 2400, height: 1350 },
    { kind: 'image', width: 2400, height: 1350 },
  ]);
  await until(async () => (await host.log()).opened.some((o) => o.kind === 'uri' && o.target.startsWith('https://x.com/intent/post?text=')));

  mkdirSync(join(world.home, 'Downloads'), { recursive: true });
  await page.click('.sheet .btn:has-text("Save PNG")');
  const toast = await page.waitForSelector('.toast:has-text("Saved to Downloads: ")');
  const name = (await toast.innerText()).replace('Saved to Downloads: ', '').trim();
  assert.match(name, /^DustPail ai-week .*\.png$/);
  assert.ok(existsSync(join(world.home, 'Downloads', name)));
  await page.keyboard.press('Escape');
  await page.waitForSelector('.sheet', { state: 'detached' });
  assert.deepEqual(app.problems, []);
});

test('the graveyard cards offer the names box and switch styles', async () => {
  const { page, host } = app;
  await host.request('main', 'open_room', { room: 'projects' });
  await page.click('.btn.small:has-text("Share")');
  await page.waitForSelector('.sheet .share-preview img');
  assert.equal(await text(page, '.sheet h2'), 'Share your graveyard');
  assert.deepEqual(await texts(page, '.sheet .switch button'), ['Graveyard', 'Death certificate', 'How cooked']);
  const first = await page.getAttribute('.sheet .share-preview img', 'src');
  await page.click('.sheet .share-hide input');
  await until(async () => (await page.getAttribute('.sheet .share-preview img', 'src')) !== first);
  await page.click('.sheet .switch button:has-text("Death certificate")');
  await page.waitForSelector('.sheet .switch button[aria-pressed="true"]:has-text("Death certificate")');
  await until(async () => (await page.$('.sheet .share-preview img')) !== null);
  await calm(page).catch(() => {});
  await shot(page, 'share-graveyard');
  await page.keyboard.press('Escape');
  assert.deepEqual(app.problems, []);
});
