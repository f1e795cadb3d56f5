// The Settings screen: its texts and rules as tables, then the screen in Chromium over
// cmdhost, in the default build and in a build with a test updater section.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { calm, openApp, text, texts, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { releaseServer } from './support/release.mjs';

const r = await load(`export * from './rooms/settings/rows';`);

test('prefix help, search key messages and the skip list', () => {
  assert.equal(r.prefixHelp(';'), "Typed before every snippet's name: ;scope.");
  assert.equal(r.prefixHelp('>'), "Typed before every snippet's name: >scope. Careful in a terminal, where > also writes to a file.");
  assert.equal(r.prefixMessage('!'), 'Snippets now start with !');
  // Alt+Space is the window menu's key on most Linux desktops: a free combination comes first.
  assert.deepEqual(r.SHORTCUTS.map((s) => s.value), ['ctrl+alt+space', 'shift+alt+space', 'alt+space', '']);
  assert.deepEqual(r.SHORTCUTS.map((s) => r.shortcutMessage(s.value)), ['Press Ctrl+Alt+Space in any app.', 'Press Shift+Alt+Space in any app.', 'Press Alt+Space in any app.', undefined]);
  const cases = [
    [[], 'Slack.app', ['Slack']],
    [['Slack'], 'slack', null],
    [['Slack'], '  Notes.APP ', ['Slack', 'Notes']],
    [[], '   ', null],
    [[], '.app', null],
  ];
  for (const [list, typed, want] of cases) assert.deepEqual(r.withSkipped(list, typed), want, typed);
  assert.deepEqual(r.SKIN_TONES.map((_, i) => r.skinLabel(i)), ['Default', 'Tone 1', 'Tone 2', 'Tone 3', 'Tone 4', 'Tone 5']);
});

// On Linux a skip entry matches an executable's file name or a window's class: the field
// suggests those names, and offers the apps with a window open first.
test('the skip field offers Linux names and the apps open now', () => {
  assert.equal(r.SKIP_PLACEHOLDER, 'App name, e.g. gnome-terminal');
  for (const name of ['xterm', 'gnome-terminal', 'konsole', 'kitty', 'alacritty', 'xfce4-terminal', 'tilix', 'terminator', 'code']) {
    assert.ok(r.COMMON_APPS.includes(name), name);
  }
  for (const name of ['Terminal', 'iTerm', 'Xcode', 'Visual Studio Code']) assert.ok(!r.COMMON_APPS.includes(name), name);
  const running = [
    { name: 'Terminator', exe: 'python3.11' },
    { name: 'XTerm', exe: 'xterm' },
    { name: 'kitty', exe: 'kitty' },
    { name: '', exe: 'bare' },
  ];
  const offers = r.skipOffers(running, ['Konsole', 'code']);
  assert.deepEqual(offers.slice(0, 4), [
    { value: 'Terminator', label: 'open now (python3.11)' },
    { value: 'XTerm', label: 'open now' },
    { value: 'kitty', label: 'open now' },
    { value: 'bare', label: 'open now' },
  ]);
  const rest = offers.slice(4).map((o) => o.value);
  assert.deepEqual(rest, r.COMMON_APPS.filter((a) => !['konsole', 'code', 'xterm', 'kitty', 'terminator'].includes(a)));
  assert.ok(offers.slice(4).every((o) => o.label === undefined));
});

test('folders and update messages', () => {
  assert.equal(r.withFolder(['/a'], '/a'), "It's already in the list.");
  assert.deepEqual(r.withFolder(['/a'], '/b'), ['/a', '/b']);
  const cases = [
    [{ available: false, version: null, notes: null }, `This build doesn't update itself. Download the latest from ${r.DOWNLOAD_PAGE}.`, null],
    [{ available: true, version: null, notes: null }, "You're on the latest version.", null],
    [{ available: true, version: '0.5.0', notes: null }, 'DustPail 0.5.0 is out.', '0.5.0'],
    [{ available: true, version: '0.5.0', notes: 'Faster.' }, 'DustPail 0.5.0 is out. Faster.', '0.5.0'],
  ];
  for (const [u, message, install] of cases) assert.deepEqual(r.updateMessage(u), { message, install });
  // About's words name the update check only in a build that has one.
  assert.match(r.aboutText('~/.dustpail', true).join(''), / The one exception is the update check: it asks dustpail\.app /);
  assert.equal(r.aboutText('~/.dustpail', false).join(''), 'Nothing leaves your computer. No accounts, no tracking. Your data lives in ~/.dustpail, readable only by you.');
  assert.deepEqual(r.SECTIONS.map((s) => r.sectionAnchor(s.id)), ['set-general', 'set-scanning', 'set-safety', 'set-snippets', 'set-about']);
});

// Waits for the toast to read exactly `want` (an earlier toast may still be shown).
const exactly = (t) => new RegExp(`^${t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
const toastIs = (page, want) => page.locator('.toast', { hasText: exactly(want) }).waitFor();
async function openSettings(page) {
  await page.keyboard.press('Control+,');
  await page.waitForSelector('.settings-room');
}
const saved = (world) => JSON.parse(readFileSync(join(world.state, 'settings.json'), 'utf8'));

describe('the default build', () => {
  let app;
  before(async () => {
    app = await openApp();
    await openSettings(app.page);
  });
  after(() => app?.close());

  test('sections, the jump bar and the expander off', async () => {
    const { page } = app;
    assert.deepEqual(await texts(page, '.set-jump a'), ['General', 'Scanning', 'Never clean', 'Snippets', 'About']);
    assert.deepEqual(await texts(page, '.set-section h2'), ['General', 'Scanning', 'Never clean', 'Snippets', 'About']);
    // Disabled until its status arrives; off, as it comes.
    await page.getByLabel('Expand snippets as you type').and(page.locator(':enabled')).waitFor();
    assert.equal(await page.getByLabel('Expand snippets as you type').isChecked(), false);
    await shot(page, 'settings-top');
  });

  test('the Monday digest and its button', async () => {
    const { page, problems } = app;
    assert.equal(await page.getByRole('button', { name: 'Show me one now' }).count(), 0);
    await page.getByLabel('Monday digest').check();
    await page.getByRole('button', { name: 'Show me one now' }).click();
    await toastIs(page, 'Nothing to tell you yet: scan your projects first.');
    assert.equal(saved(app.world).weekly_digest, true);
    assert.deepEqual(problems, []);
  });

  test('folders to scan and to skip, with their toasts', async () => {
    const { page } = app;
    const inside = join(app.world.home, 'code');
    const outside = join(app.world.root, 'elsewhere');
    mkdirSync(outside, { recursive: true });
    const add = async (list, folder, toast) => {
      await app.host.dialog(folder);
      await page.locator('.set-folders', { hasText: list }).getByRole('button', { name: 'Add folder…' }).click();
      await toastIs(page, toast);
    };
    await add('Folders to scan', inside, "Added. Scan again to see what's in it.");
    await add('Folders to scan', inside, "It's already in the list.");
    await add('Folders to scan', outside, 'Only folders in your home folder or on an external drive can be scanned.');
    assert.deepEqual(saved(app.world).roots, [inside]);
    await add('Skip these folders', inside, "DustPail won't look in there.");
    await shot(page, 'settings-folders');
    // Taking it off the list is confirmed by the host; declined, the list stays.
    await app.host.confirm('no');
    // The list shows the folder from the home folder.
    await page.locator('#set-scanning .set-folders', { hasText: 'Skip these folders' }).getByRole('button', { name: 'Remove ~/code' }).click();
    await toastIs(page, 'Cancelled. Nothing changed.');
    assert.deepEqual(saved(app.world).excluded, [inside]);
    await page.locator('.set-folders', { hasText: 'Skip these folders' }).getByText('~/code', { exact: true }).waitFor();
  });

  test('Never clean: a folder protected and let go again', async () => {
    const { page } = app;
    const folder = join(app.world.home, 'code', 'shop');
    await app.host.dialog(folder);
    const never = page.locator('#set-safety');
    await never.getByRole('button', { name: 'Add folder…' }).click();
    await never.getByText('~/code/shop', { exact: true }).waitFor();
    await app.host.confirm('yes');
    await never.getByRole('button', { name: 'Remove ~/code/shop' }).click();
    await never.getByText('Nothing protected yet').waitFor();
  });

  test('prefix, search key and skin tone', async () => {
    const { page } = app;
    await page.getByRole('group', { name: 'Shortcut key' }).getByRole('button', { name: '>' }).click();
    await toastIs(page, 'Snippets now start with >');
    await page.getByText("Typed before every snippet's name: >scope. Careful in a terminal, where > also writes to a file.").waitFor();
    await page.getByLabel('Search key', { exact: true }).selectOption('alt+space');
    await toastIs(page, 'Press Alt+Space in any app.');
    await page.getByRole('group', { name: 'Skin tone' }).getByRole('button', { name: 'Tone 3' }).click();
    await page.locator('[aria-label="Tone 3"][aria-pressed="true"]').waitFor();
    // The button shows the choice at once; the file follows when the save's answer is in.
    await until(() => saved(app.world).skin_tone === 3);
    const s = saved(app.world);
    assert.deepEqual([s.snippet_prefix, s.picker_shortcut, s.skin_tone], ['>', 'alt+space', 3]);
    await calm(page);
    await page.locator('#set-snippets').scrollIntoViewIfNeeded();
    await shot(page, 'settings-snippets');
  });

  test("updates: this build doesn't update itself, and says so once", async () => {
    const { page } = app;
    // No updater section: no daily check to tick, no check button, no update check in
    // About's words; one line says how the build is updated instead.
    await page.getByText(r.HOW_UPDATED).waitFor();
    assert.equal(await page.getByText(r.HOW_UPDATED).count(), 1);
    // The build came from its source, not from a package.
    assert.equal(await text(page, '.set-package'), "This build doesn't update itself: to update it, build it again from a newer copy of its source.");
    assert.equal(await page.getByLabel('Check for updates once a day').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Check for updates' }).count(), 0);
    assert.doesNotMatch(await text(page, '#set-about'), /update check|dustpail\.app/);
    assert.match(await text(page, '#set-about'), /Nothing leaves your computer\. No accounts, no tracking\. Your data lives in /);
    await page.locator('#set-about').scrollIntoViewIfNeeded();
    await shot(page, 'settings-about');
  });

  test('reset, confirmed, puts the settings back', async () => {
    const { page } = app;
    await app.host.confirm('yes');
    await page.getByRole('button', { name: 'Reset settings…' }).click();
    await toastIs(page, 'Settings are back to how they came.');
    await page.locator('[aria-label="Shortcut key"] button[aria-pressed="true"]', { hasText: ';' }).waitFor();
    assert.equal(saved(app.world).snippet_prefix, ';');
    assert.equal(await page.getByLabel('Monday digest').isChecked(), false);
  });
});

// A hand edit of settings.json cut short: defaults stand in, and the page says so after a scan
// and on the Settings screen.
describe('settings that can\'t be read', () => {
  let app;
  before(async () => (app = await openApp({ stateFiles: { 'settings.json': '{\n  "excluded": [' } })));
  after(() => app?.close());

  test('a scan and the Settings screen say that defaults stand in', async () => {
    const { page } = app;
    const notice = `DustPail couldn't read your settings, ${join(app.world.state, 'settings.json')}, so defaults stand in for what it couldn't read, and it doesn't know which folders you want skipped. Fix that file or move it aside.`;
    assert.equal((await app.host.request('main', 'scan_start')).ok, true);
    await toastIs(page, notice);
    await openSettings(page);
    assert.equal(await text(page, '.settings-room .set-status.warn'), notice);
    assert.deepEqual(app.problems, []);
  });
});

describe('apps to skip, with typing shortcuts on', () => {
  let app;
  before(async () => {
    app = await openApp({ stateFiles: { 'settings.json': JSON.stringify({ expand_snippets: true }) } });
    await openSettings(app.page);
  });
  after(() => app?.close());

  test('the field shows its whole example', async () => {
    const { page } = app;
    const field = page.getByLabel('App to skip');
    await field.waitFor();
    await field.scrollIntoViewIfNeeded();
    // The placeholder as the field draws it, measured in the field's own font, fits inside it.
    const fit = await field.evaluate((input) => {
      const style = getComputedStyle(input);
      const pen = document.createElement('canvas').getContext('2d');
      pen.font = style.font;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { text: input.placeholder, need: pen.measureText(input.placeholder).width, room };
    });
    await shot(page, 'settings-skip-apps');
    assert.equal(fit.text, r.SKIP_PLACEHOLDER);
    assert.ok(fit.need <= fit.room, JSON.stringify(fit));
  });

  test('adding an app leaves its offers closed', async () => {
    const { page } = app;
    const field = page.getByLabel('App to skip');
    await field.click();
    await field.pressSequentially('xterm', { delay: 40 });
    await field.press('Enter');
    await page.locator('.set-skips .chip', { hasText: 'xterm' }).waitFor();
    await until(() => saved(app.world).skip_apps?.includes('xterm'));
    // Focus left the field: nothing drops its list of offers open again.
    assert.equal(await field.evaluate((input) => document.activeElement === input), false);
    assert.equal(await field.inputValue(), '');
    assert.deepEqual(app.problems, []);
  });
});

describe('a failed turn-on in Snippets', () => {
  let app;
  before(async () => (app = await openApp()));
  after(() => app?.close());

  test('opens Settings at its Snippets section', async () => {
    const { page } = app;
    await app.host.request('main', 'open_room', { room: 'snippets' });
    // The person doesn't give the OK.
    await app.host.confirm('no');
    await page.getByRole('button', { name: 'Turn on typing shortcuts' }).click();
    await toastIs(page, 'DustPail needs your OK first. Settings has the steps.');
    await page.waitForSelector('.settings-room');
    assert.deepEqual(app.sent('expansion_set').map((s) => s.args), [{ on: true }]);
    // The section is scrolled to: its top in the window, the General section's above it.
    await page.waitForFunction(() => {
      const top = document.getElementById('set-snippets')?.getBoundingClientRect().top ?? -1;
      return top >= 0 && top < window.innerHeight / 2 && document.getElementById('set-general').getBoundingClientRect().bottom <= 0;
    });
    await calm(page);
    await shot(page, 'settings-from-snippets');
    assert.deepEqual(app.problems, []);
  });
});

describe('a build with an updater section', () => {
  let app;
  let server;
  let target;
  const serverDir = mkdtempSync(join(tmpdir(), 'dp-ui-release-'));
  before(async () => {
    server = await releaseServer(serverDir);
    app = await openApp({
      args: (world) => {
        target = join(world.root, 'bin', 'dustpail');
        mkdirSync(join(world.root, 'bin'));
        writeFileSync(target, '#!/bin/sh\necho 0.4.1\n', { mode: 0o755 });
        return ['--update-endpoint', server.url('latest.json'), '--update-pubkey', server.keys.publicBase64, '--update-ca', server.cert, '--update-target', target];
      },
    });
    await openSettings(app.page);
  });
  after(async () => {
    await app?.close();
    server?.close();
    rmSync(serverDir, { recursive: true, force: true });
  });

  test('the update rows show: the daily check and the update check in About', async () => {
    const { page } = app;
    await page.getByRole('button', { name: 'Check for updates' }).waitFor();
    assert.equal(await page.getByLabel('Check for updates once a day').count(), 1);
    assert.match(await text(page, '#set-about'), /The one exception is the update check: it asks dustpail\.app whether a newer version exists\./);
    assert.equal(await page.getByText(r.HOW_UPDATED).count(), 0);
  });

  test('the check finds a newer release and the install restarts', async () => {
    const { page } = app;
    server.publish('0.5.0', '#!/bin/sh\necho 0.5.0\n', 'Faster scans.');
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByText('DustPail 0.5.0 is out. Faster scans.').waitFor();
    await shot(page, 'settings-update');
    await app.host.confirm('yes');
    await page.getByRole('button', { name: 'Install 0.5.0…' }).click();
    await until(async () => (await app.host.log()).restarts > 0, { what: 'the restart after the install' });
    assert.equal((await app.host.log()).restarts, 1);
    assert.equal(readFileSync(target, 'utf8'), '#!/bin/sh\necho 0.5.0\n');
    assert.equal(statSync(target).mode & 0o777, 0o755);
    assert.deepEqual(app.problems, []);
  });
});
