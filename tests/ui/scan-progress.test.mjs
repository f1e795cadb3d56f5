// The first scan as a person watches it, in Chromium over the command host: the
// onboarding's scan step counts the projects as they are measured, long before the
// scan ends. Two repositories are held: the command host's git waits in each of them
// until the test lets it go, so the count stands part-way while the test looks.
// Screenshots go to build/ui-shots.
import assert from 'node:assert/strict';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { shot } from './support/browser.mjs';
import { openWindows, openWorld, until } from './support/app.mjs';
import { daysAgo, gitRepo } from './support/fixtures.mjs';
import { noBridge, noChromium, noCmdhost, noDist } from './support/paths.mjs';

const FREE = ['atlas', 'bramble', 'cinder', 'dune'];
const HELD = ['held-a', 'held-b'];

// A git that waits, in a held repository, while its hold file is there (at most a
// minute, so a failing test still ends), then runs the real one.
function holdingGit(root) {
  const path = join(root, 'git');
  writeFileSync(
    path,
    `#!/bin/sh
prev=; dir=
for a in "$@"; do
  if [ "$prev" = -C ]; then dir=$a; break; fi
  prev=$a
done
case "$dir" in
  */held-a|*/held-b)
    hold="${root}/\${dir##*/}.hold"
    n=0
    while [ -e "$hold" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done ;;
esac
exec /usr/bin/git "$@"
`,
    { mode: 0o755 },
  );
  return path;
}

describe('the first scan over the command host', { skip: noDist || noChromium || noBridge || noCmdhost }, () => {
  const open = [];
  after(async () => {
    for (const o of open.reverse()) await o.close();
  });

  test('the count rises while projects are measured, before the scan ends', async () => {
    let root;
    const w = await openWorld({
      build: (world) => {
        root = world.root;
        for (const [i, name] of [...FREE, ...HELD].entries()) {
          gitRepo(join(world.home, 'code', name), [{ file: 'README.md', message: `Start ${name}`, date: daysAgo(3 + i) }]);
        }
        for (const name of HELD) writeFileSync(join(world.root, `${name}.hold`), '');
      },
      args: (world) => ['--git', holdingGit(world.root)],
    });
    const release = (name) => rmSync(join(root, `${name}.hold`), { force: true });
    open.push({ close: async () => { for (const name of HELD) release(name); await w.close(); } });
    const ui = await openWindows({ host: w.host });
    open.push(ui);
    const { page } = ui;
    const shown = async () => Number(await page.locator('.counters .big-number').first().innerText());

    await page.getByRole('button', { name: "Let's look" }).click();
    await page.getByText("Found 6 projects in 1 folder. Untick any you'd rather DustPail left alone.").waitFor();
    const done = w.host.nextEvent('scan://done');
    let ended = false;
    done.then(() => (ended = true));
    await page.getByRole('button', { name: 'Scan everything' }).click();
    await page.getByRole('heading', { name: 'Quill is walking your projects…' }).waitFor();

    // The first project measured is told at once.
    await page.getByText('of 6 projects').waitFor();
    await until(async () => (await shown()) === 1);
    assert.match(await page.locator('.now-line').innerText(), new RegExp(`^Now: (${FREE.join('|')})$`));

    // The clock moves past the 120 ms gap and one held project goes on: the next one
    // measured is told, and the other held project keeps the scan from ending.
    await w.host.advance(1);
    release('held-a');
    const rising = await until(async () => {
      const n = await shown();
      return n > 1 ? n : 0;
    });
    assert.ok(rising < 6, `the count stands part-way, not at the end: ${rising}`);
    assert.equal(ended, false, 'the scan is still running');
    assert.ok(existsSync(join(root, 'held-b.hold')));
    assert.equal(await page.getByRole('heading', { name: 'Quill is walking your projects…' }).count(), 1);
    await shot(page, 'onboarding-scan-rising');

    release('held-b');
    await done;
    await page.locator('.verdict').waitFor();
    const told = w.host.events.filter((e) => e.event === 'scan://progress').map((e) => e.payload.done);
    assert.equal(told[0], 1);
    assert.ok(told.includes(rising), JSON.stringify(told));
    assert.equal(told.at(-1), 6);
    assert.deepEqual(told, [...told].sort((a, b) => a - b), 'told in order');
    assert.deepEqual(ui.problems, []);
  });
});
