// The backup and agent-undo sheets in Chromium, opened from the project inspector: a fake gh
// in cmdhost's tool folder and a local bare repository the backup pushes into (nothing
// reaches GitHub), and a project an agent changed a few minutes ago.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { calm, gate, openWindows, openWorld, text, texts, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { gitOut, writeFile } from './support/fixtures.mjs';
import { agentCommit, buildProjects } from './support/projects.mjs';

// gh as the backup asks it: logged in as "octo"; a made repository is empty, private and ours.
const GH = `#!/bin/sh
here=$(dirname "$0")
state="$here/state"
case "$1 $2" in
  "api user") echo octo; exit 0;;
  "repo view")
    [ -f "$state/$3" ] || { echo "GraphQL: Could not resolve to a Repository with the name '$3'." >&2; exit 1; }
    cat "$state/$3"; exit 0;;
  "repo create")
    mkdir -p "$(dirname "$state/$3")"
    printf '%s' '{"isEmpty":true,"isPrivate":true,"description":"Backed up from my computer by DustPail"}' > "$state/$3"
    exit 0;;
esac
echo "unknown command $*" >&2; exit 1
`;

function world(w) {
  const projects = buildProjects(w);
  // notes: an agent's commit ten minutes ago, on top of its uncommitted draft.
  agentCommit(projects.notes);
  const tools = join(w.root, 'tools');
  mkdirSync(tools, { recursive: true });
  chmodSync(tools, 0o755);
  writeFile(join(tools, 'gh'), GH);
  chmodSync(join(tools, 'gh'), 0o755);
  const bare = join(w.root, 'backup.git');
  execFileSync('git', ['init', '-q', '--bare', bare]);
  return { ...projects, tools, bare };
}

let w;
let ui;
let page;
before(async () => {
  w = await openWorld({ build: world, scan: true, args: (_, p) => ['--tools', p.tools, '--push-into', p.bare] });
  gate(w.host);
  ui = await openWindows({ host: w.host });
  page = ui.page;
  await page.waitForSelector('nav.sidebar');
});
after(async () => {
  await ui?.close();
  await w?.close();
});

async function inspect(name) {
  await w.host.request('main', 'open_room', { room: 'projects' });
  await page.click(`.ptable tbody tr:has-text("${name}") .prow`);
  await page.locator(`aside[aria-label="${name} details"]`).waitFor();
}

test('backup: a declined run previews again, a confirmed one ends at Open on GitHub', async () => {
  await inspect('lonely');
  await page.click('aside button:has-text("Back up to GitHub…")');
  await page.waitForSelector('.sheet h2:has-text("Back up lonely to GitHub")');
  assert.match(await text(page, '.sheet .backup-facts'), /github\.com\/octo\/lonely private/);
  assert.match(await text(page, '.sheet .backup-facts'), /No \.env files, keys or tokens found/);
  await shot(page, 'backup-preview');

  await w.host.confirm('no');
  await page.click('.sheet button:has-text("Back it up…")');
  await until(() => ui.sent('backup_preview').length >= 2);
  await page.waitForSelector('.sheet button:has-text("Back it up…"):not([disabled])');
  assert.equal(await page.locator('.toast').count(), 0);

  await w.host.confirm('yes');
  await page.click('.sheet button:has-text("Back it up…")');
  await page.waitForSelector('.sheet h2:has-text("Backed up")');
  assert.match(await text(page, '.sheet .backup-done'), /github\.com\/octo\/lonely/);
  const pushed = execFileSync('git', ['-C', w.projects.bare, 'rev-parse', 'refs/heads/main']).toString().trim();
  assert.equal(pushed, gitOut(w.projects.lonely, ['rev-parse', 'HEAD']).trim());
  await shot(page, 'backup-done');
  await page.click('.sheet button:has-text("Open on GitHub")');
  const opened = await until(async () => (await w.host.log()).opened.filter((o) => o.target === 'https://github.com/octo/lonely'));
  assert.deepEqual(opened.at(-1), { kind: 'uri', target: 'https://github.com/octo/lonely' });
  await page.click('.sheet button:has-text("Close")');
  await page.waitForSelector('.sheet', { state: 'detached' });
});

test('agent undo: windows, boxes, a cancelled then a confirmed undo, and Put it back', async () => {
  await inspect('notes');
  await page.click('aside button:has-text("Undo recent changes…")');
  await page.waitForSelector('.sheet h2:has-text("Undo recent changes in notes")');
  await page.waitForSelector('.sheet .commits-box');
  assert.deepEqual(await texts(page, '.sheet .switch button'), ['Last hour', 'Last 2 hours', 'Today']);
  assert.equal(await page.getAttribute('.sheet .switch button:has-text("Last 2 hours")', 'aria-checked'), 'true');
  assert.match(await text(page, '.sheet .commits-box b'), /^1 commit on main go back \(kept on a backup branch\)$/);
  assert.match(await text(page, '.sheet .commits-box li'), /agent: add agent\.ts/);
  assert.match(await text(page, '.sheet .changes-box b'), /^1 uncommitted change, all of them/);
  assert.match(await text(page, '.sheet .changes-box li'), /new src\/draft\.ts/);
  // "How far back" is laid out like the other switches: its label beside the pill, the pill as
  // wide as its three options, each option whole inside it.
  const label = await page.locator('.sheet').getByText('How far back', { exact: true }).boundingBox();
  const pill = await page.locator('.sheet [role="radiogroup"]').boundingBox();
  assert.equal(await page.getAttribute('.sheet [role="radiogroup"]', 'aria-label'), 'How far back');
  assert.ok(label.x + label.width <= pill.x, 'the label sits before the pill, not in it');
  const options = await page.locator('.sheet [role="radiogroup"] button').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
  const widths = options.reduce((sum, o) => sum + o.width, 0);
  assert.ok(pill.width <= widths + 4, `the pill (${pill.width} px) is as wide as its options (${widths} px)`);
  for (const o of options) {
    assert.ok(o.top >= pill.y && o.bottom <= pill.y + pill.height + 0.5, 'each option is whole inside the pill');
  }
  await shot(page, 'agent-undo-preview');

  await page.click('.sheet .switch button:has-text("Last hour")');
  await page.waitForSelector('.sheet .switch button[aria-checked="true"]:has-text("Last hour")');
  await page.waitForSelector('.sheet .commits-box');
  assert.equal(ui.sent('agent_undo_preview').at(-1).args.minutes, 60);

  await w.host.confirm('no');
  await page.click('.sheet button:has-text("Undo…")');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Cancelled. Nothing changed.');
  await page.waitForSelector('.sheet button:has-text("Undo…"):not([disabled])');
  await calm(page);

  await w.host.confirm('yes');
  await page.click('.sheet button:has-text("Undo…")');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Undone. "Put it back" restores it.');
  await page.waitForSelector('.sheet', { state: 'detached' });
  const head = gitOut(w.projects.notes, ['log', '-1', '--format=%s']).trim();
  assert.notEqual(head, 'agent: add agent.ts');
  await calm(page);

  await page.waitForSelector('aside button:has-text("Put it back…")');
  await shot(page, 'agent-undo-put-back');
  await w.host.confirm('yes');
  await page.click('aside button:has-text("Put it back…")');
  await page.waitForFunction(() => (document.querySelector('.toast')?.textContent ?? '').startsWith('Put back:'));
  assert.equal(gitOut(w.projects.notes, ['log', '-1', '--format=%s']).trim(), 'agent: add agent.ts');
  assert.deepEqual(ui.problems, []);
});
