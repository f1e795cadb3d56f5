// The harness's own fixtures and command-host driver.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CmdHost } from './support/cmdhost.mjs';
import { daysAgo, gitOut, gitRepo, makeWorld, nodeModules, touch } from './support/fixtures.mjs';
import { noCmdhost } from './support/paths.mjs';

test('a git repository with back-dated commits and file times', (t) => {
  const world = makeWorld();
  t.after(world.cleanup);
  const now = Date.parse('2025-06-15T12:00:00Z');
  const repo = gitRepo(join(world.home, 'code', 'shop'), [
    { file: 'README.md', message: 'Start', date: daysAgo(90, now) },
    { file: 'src/app.js', message: 'App', date: daysAgo(40, now) },
  ]);
  const log = gitOut(repo, ['log', '--format=%s %aI %cI']).trim().split('\n');
  assert.deepEqual(log, [
    'App 2025-05-06T12:00:00+00:00 2025-05-06T12:00:00+00:00',
    'Start 2025-03-17T12:00:00+00:00 2025-03-17T12:00:00+00:00',
  ]);
  assert.equal(statSync(join(repo, 'src', 'app.js')).mtimeMs, daysAgo(40, now).getTime());
  touch(join(repo, 'src'), daysAgo(3, now));
  assert.equal(statSync(join(repo, 'src')).mtimeMs, daysAgo(3, now).getTime());
  assert.equal(gitOut(repo, ['status', '--porcelain']), '');
});

test('a dependency folder of a known allocated size', (t) => {
  const world = makeWorld();
  t.after(world.cleanup);
  const bytes = 12 * 1024 * 1024;
  const file = nodeModules(join(world.home, 'code', 'shop'), bytes);
  const st = statSync(file);
  assert.equal(st.size, bytes);
  assert.ok(st.blocks * 512 >= bytes, `allocated ${st.blocks * 512}`);
  assert.ok(st.blocks * 512 < bytes + 1024 * 1024, `allocated ${st.blocks * 512}`);
});

test('the world keeps HOME and the state folder apart, the state folder private', (t) => {
  const world = makeWorld();
  t.after(world.cleanup);
  assert.notEqual(world.home, world.state);
  assert.equal(statSync(world.state).mode & 0o777, 0o700);
});

describe('command host controls', { skip: noCmdhost }, () => {
  let world;
  let host;
  before(() => {
    world = makeWorld();
    host = CmdHost.start({ home: world.home, state: world.state });
  });
  after(async () => {
    await host?.close();
    world?.cleanup();
  });

  test('each control line is answered, and the log starts empty', async () => {
    await host.confirm('yes');
    await host.confirm('hold');
    await host.dialog(null);
    await host.dialog(join(world.home, 'code'));
    await host.advance(601);
    const { tray, ...log } = await host.log();
    assert.deepEqual(log, { confirms: [], opened: [], notified: [], clipboard: [], dialogs: [], reloads: 0, windows: [], shortcut: null, restarts: 0, git: 0 });
    assert.equal(tray.visible, true);
  });

  test('a request names its window; a refused one is a sentence', async () => {
    const reply = await host.request('suggest', 'app_info');
    assert.deepEqual(reply, { ok: false, error: 'Command app_info not allowed by ACL' });
    const granted = await host.request('main', 'app_info');
    assert.equal(granted.ok, true, JSON.stringify(granted));
  });
});
