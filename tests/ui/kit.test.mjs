// The screen kit in Chromium, on the unshipped kit page: the sheet's focus,
// keys, busy state and scrim, the activity bars, and a screenshot for a person.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, shot } from './support/browser.mjs';
import { buildKit, openKitPage } from './support/kit.mjs';
import { noChromium, noDist } from './support/paths.mjs';
import { startServer } from './support/server.mjs';

describe('screen kit', { skip: noDist || noChromium }, () => {
  let kit;
  let server;
  let browser;
  let page;
  let problems;

  before(async () => {
    kit = await buildKit();
    server = await startServer(kit.roots);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    kit?.cleanup();
  });

  async function fresh() {
    ({ page, problems } = await openKitPage(browser.context, server.origin));
    return page;
  }

  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  const sheetOpen = () => page.evaluate(() => document.querySelector('.sheet') !== null);
  const closes = () => page.evaluate(() => window.__kit.closes());

  test('the sheet takes the focus to its first control and gives it back when it closes', async () => {
    await fresh();
    await page.focus('#opener');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.sheet');
    assert.equal(await focused(), 'field', 'the disabled button is skipped');
    const dialog = await page.evaluate(() => {
      const s = document.querySelector('.sheet');
      return [s.getAttribute('role'), s.getAttribute('aria-modal'), s.getAttribute('aria-labelledby'), document.getElementById('sheet-title').tagName, s.parentElement.className];
    });
    assert.deepEqual(dialog, ['dialog', 'true', 'sheet-title', 'H2', 'scrim']);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.equal(await focused(), 'opener');
    assert.equal(await closes(), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('Escape that a field handles itself leaves the sheet open', async () => {
    await fresh();
    await page.click('#opener');
    await page.waitForSelector('.sheet');
    await page.fill('#field', 'half a search');
    await page.focus('#field');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#field'), '');
    assert.equal(await sheetOpen(), true);
    assert.equal(await closes(), 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.equal(await closes(), 1);
    await page.close();
  });

  test('Tab stays inside the sheet, skipping disabled and hidden controls', async () => {
    await fresh();
    await page.click('#opener');
    await page.waitForSelector('.sheet');
    assert.equal(await focused(), 'field');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'run', 'from the first back to the last visible one');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'field', 'from the last round to the first');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'middle', 'in between the browser moves as usual');
    // With the focus outside the sheet, Tab brings it to the first control and
    // Shift+Tab to the last.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'field');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'run');
    assert.equal(await sheetOpen(), true);
    await page.close();
  });

  test('a press on the scrim closes the sheet; a press on the sheet does not', async () => {
    await fresh();
    await page.click('#opener');
    await page.waitForSelector('.sheet');
    await page.click('.sheet-body p');
    assert.equal(await sheetOpen(), true);
    await page.mouse.click(5, 5);
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.equal(await closes(), 1);
    await page.close();
  });

  test('a busy sheet ignores Escape and the scrim until it is no longer busy', async () => {
    await fresh();
    await page.click('#opener');
    await page.waitForSelector('.sheet');
    await page.evaluate(() => window.__kit.setBusy(true));
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await sheetOpen(), true);
    assert.equal(await closes(), 0);
    // Its own buttons still decide: Cancel closes it.
    await page.click('#cancel');
    await page.waitForSelector('.sheet', { state: 'detached' });

    await page.click('#busy-opener');
    await page.waitForSelector('.sheet');
    await page.keyboard.press('Escape');
    assert.equal(await sheetOpen(), true);
    await page.evaluate(() => window.__kit.setBusy(false));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.equal(await closes(), 2);
    await page.close();
  });

  test('activity bars: the weeks shown and the captions', async () => {
    await fresh();
    const bars = async (weekly) => {
      await page.evaluate((w) => window.__kit.bars(w), weekly);
      return page.evaluate(() => {
        const group = document.querySelector('#bars-card .bars');
        const list = [...group.querySelectorAll('.bar')];
        return {
          count: list.length,
          empty: list.map((b) => b.classList.contains('empty')),
          heights: list.map((b) => b.style.height),
          titles: list.map((b) => b.title),
          role: group.getAttribute('role'),
          label: group.getAttribute('aria-label'),
          caption: document.querySelector('#bars-card .bars-caption').textContent,
        };
      });
    };
    const weeks = (entries) => {
      const w = Array(26).fill(0);
      for (const [i, n] of Object.entries(entries)) w[i] = n;
      return w;
    };

    // Only the newest week active: the last 8 weeks, no span suffix.
    const newest = await bars(weeks({ 25: 4 }));
    assert.equal(newest.count, 8);
    assert.deepEqual(newest.empty, [true, true, true, true, true, true, true, false]);
    assert.deepEqual(newest.heights, ['3%', '3%', '3%', '3%', '3%', '3%', '3%', '100%']);
    assert.equal(newest.titles[7], '4 commits');
    assert.equal(newest.role, 'img');
    assert.equal(newest.label, '4 commits over 1 active week in the half year before the last commit');
    assert.equal(newest.caption, '4 commits in 1 active week');

    // One commit is one commit, in the caption, the label and the bar's title.
    const one = await bars(weeks({ 25: 1 }));
    assert.equal(one.caption, '1 commit in 1 active week');
    assert.equal(one.label, '1 commit over 1 active week in the half year before the last commit');
    assert.equal(one.titles[7], '1 commit');

    // First active week is the second: one empty week before it, so all 26, no suffix.
    const second = await bars(weeks({ 1: 2, 10: 8, 25: 1 }));
    assert.equal(second.count, 26);
    assert.equal(second.caption, '11 commits in 3 active weeks');
    assert.deepEqual([second.heights[1], second.heights[10], second.heights[25]], ['25%', '100%', '12.5%']);

    // Active in the first week: all 26 and the suffix.
    const first = await bars(weeks({ 0: 1, 25: 100 }));
    assert.equal(first.count, 26);
    assert.equal(first.caption, '101 commits in 2 active weeks · the last 26 weeks');
    assert.equal(first.heights[0], '8%', 'a week with commits is never shorter than 8 %');

    // Active from the middle: one empty week before the first active one.
    const middle = await bars(weeks({ 12: 3, 14: 6 }));
    assert.equal(middle.count, 15);
    assert.deepEqual(middle.empty.slice(0, 3), [true, false, true]);
    assert.equal(middle.caption, '9 commits in 2 active weeks');
    assert.equal(middle.label, '9 commits over 2 active weeks in the half year before the last commit');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('icons, the back link and the editor choice', async () => {
    await fresh();
    const icons = await page.evaluate(() => {
      const svgs = [...document.querySelectorAll('#icons svg')];
      return svgs.map((s) => [s.querySelectorAll('path').length, s.getAttribute('aria-hidden'), s.getAttribute('stroke'), s.getAttribute('width')]);
    });
    assert.equal(icons.length, 23);
    assert.deepEqual(icons.slice(0, 22), Array(22).fill([1, 'true', 'currentColor', '22']));
    assert.deepEqual(icons[22], [0, 'true', 'currentColor', '18'], 'an unknown name draws an empty icon');

    await page.click('.back-link');
    assert.equal(await page.evaluate(() => window.__kit.backs()), 1);
    assert.equal(await page.textContent('.back-link'), '← Today');

    const editor = await page.evaluate(() => {
      const k = window.__kit;
      const out = [k.editors.map((e) => `${e.key}:${e.label}`).join(',')];
      localStorage.removeItem('dustpail.editor');
      out.push(k.readEditor());
      k.writeEditor('terminal');
      out.push(k.readEditor(), localStorage.getItem('dustpail.editor'));
      localStorage.setItem('dustpail.editor', 'emacs');
      out.push(k.readEditor());
      return out;
    });
    assert.deepEqual(editor, ['cursor:Cursor,vscode:VS Code,terminal:Terminal', 'cursor', 'terminal', 'terminal', 'cursor']);
    await page.close();
  });

  test('a toast replaces the one shown and is announced politely', async () => {
    await fresh();
    await page.evaluate(() => window.__kit.toast('Cleaned 1.2 GB.'));
    await page.evaluate(() => window.__kit.toast("Couldn't copy."));
    assert.deepEqual(await page.$$eval('.toast', (t) => t.map((e) => e.textContent)), ["Couldn't copy."]);
    assert.equal(await page.evaluate(() => document.querySelector('.toast').parentElement.getAttribute('aria-live')), 'polite');
    await page.close();
  });

  test('Tab shows the violet focus ring on every control it reaches', async () => {
    await fresh();
    const rings = [];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      rings.push(
        await page.evaluate(() => {
          const el = document.activeElement;
          const st = getComputedStyle(el);
          return [el.tagName, st.outlineStyle, st.outlineWidth, st.outlineColor, st.outlineOffset];
        }),
      );
    }
    const controls = rings.filter(([tag]) => tag !== 'BODY');
    assert.ok(controls.length >= 10, JSON.stringify(rings));
    for (const [tag, style, width, colour, offset] of controls) {
      assert.deepEqual([style, width, colour, offset], ['solid', '3px', 'rgb(109, 40, 217)', '2px'], tag);
    }
    await page.close();
  });

  test('at the smallest window the sidebar narrows to 216 pixels', async () => {
    await fresh();
    const width = async (w, h) => {
      await page.setViewportSize({ width: w, height: h });
      return page.evaluate(() => document.querySelector('.sidebar').getBoundingClientRect().width);
    };
    assert.equal(await width(1240, 820), 252);
    assert.equal(await width(1101, 820), 252);
    assert.equal(await width(1100, 820), 216);
    assert.equal(await width(980, 660), 216);
    await page.close();
  });

  test('with reduced motion nothing animates and buttons stay put on hover', async () => {
    await fresh();
    const moves = async () => {
      await page.mouse.move(5, 5);
      await page.hover('#busy-opener');
      return page.evaluate(() => {
        const b = document.getElementById('busy-opener');
        const st = getComputedStyle(b);
        const dot = document.createElement('span');
        dot.className = 'now-dot';
        const meter = document.createElement('div');
        meter.className = 'meter busy';
        meter.innerHTML = '<div class="meter-fill"></div>';
        document.body.append(dot, meter);
        const out = {
          transform: st.transform,
          transition: st.transitionDuration,
          dot: getComputedStyle(dot).animationName,
          meter: getComputedStyle(meter.firstChild).animationName,
        };
        dot.remove();
        meter.remove();
        return out;
      });
    };
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    const normal = await moves();
    await page.waitForFunction(() => getComputedStyle(document.getElementById('busy-opener')).transform === 'matrix(1, 0, 0, 1, 0, -3)');
    assert.notEqual(normal.transition, '0s');
    assert.equal(normal.dot, 'now-pulse');
    assert.equal(normal.meter, 'busy-fade');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await moves(), { transform: 'none', transition: '0s', dot: 'none', meter: 'none' });
    await page.close();
  });

  test('a screenshot of the kit with a sheet open', async () => {
    await fresh();
    await page.evaluate(() => window.__kit.toast('Cleaned 4.2 GB. Undo is in History.'));
    await shot(page, 'kit');
    await page.click('#opener');
    await page.waitForSelector('.sheet');
    await page.evaluate(() => document.fonts.ready);
    const path = await shot(page, 'kit-sheet');
    assert.match(path, /build\/ui-shots\/kit-sheet\.png$/);
    await page.close();
  });
});
