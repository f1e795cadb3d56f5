// The Agents screen: its texts as tables, then the screen in Chromium over cmdhost on
// real projects and an agents' home (MCP servers, old chat logs, more than eight active
// projects without instructions).
import assert from 'node:assert/strict';
import { existsSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { calm, gate, openWindows, openWorld, text, texts } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { daysAgo, writeFile } from './support/fixtures.mjs';
import { buildProjects } from './support/projects.mjs';

const a = await load(`export * from './rooms/agents/rows'; export * from './sheets/agents/texts';`);

const server = (fields = {}) => ({ app: 'Claude Code', via: '~/.claude.json', name: 'files', kind: 'local', running: false, what: 'npx files', flags: [], ...fields });
const data = (fields = {}) => ({ id: 'claude-logs', label: 'Claude Code chat logs', what: 'Every chat.', bytes: 5_000_000, movable_bytes: 0, note: '', ...fields });
const report = (fields = {}) => ({ servers: [], data: [], no_instructions: [], active_projects: 0, ...fields });

test('the header counts flagged servers, else all of them, and names the apps once', () => {
  const cases = [
    [report(), '0 MCP servers, all fine.', 'The tools your AI apps can run, the 0 KB they keep on this computer'],
    [report({ servers: [server()] }), '1 MCP server, all fine.', 'The tools your AI apps can run (Claude Code), the 0 KB'],
    [
      report({ servers: [server({ flags: ['x'] }), server({ app: 'Cursor' }), server({ flags: ['y'] })], data: [data(), data({ bytes: 2_000_000 })] }),
      '2 MCP servers worth a look.',
      'The tools your AI apps can run (Claude Code, Cursor), the 7 MB they keep on this computer',
    ],
  ];
  for (const [r, title, start] of cases) {
    assert.equal(a.headline(r), title);
    assert.ok(a.headText(r).startsWith(start), a.headText(r));
    assert.ok(a.headText(r).endsWith(' they keep on this computer, and the projects that give them no instructions. DustPail reads only names from their settings, never a key.'));
  }
});

test('rows: server place and kind, data notes and buttons, the instructions line', () => {
  assert.equal(a.serverPlace(server()), 'Claude Code · ~/.claude.json');
  assert.equal(a.serverWhere(server({ kind: 'remote' })), 'online');
  assert.equal(a.serverWhere(server({ kind: 'stdio' })), 'on this computer');
  assert.equal(a.noteShown(data({ movable_bytes: 10, note: 'n' })), 'plain');
  assert.equal(a.noteShown(data({ note: 'n' })), 'dim');
  assert.equal(a.noteShown(data()), null);
  assert.equal(a.moveLabel(data({ movable_bytes: 3_000_000 })), 'Move 3 MB to Trash…');
  assert.equal(a.instructionsText(report({ active_projects: 4 })), 'Every active project has a CLAUDE.md, AGENTS.md or Cursor rules.');
  assert.equal(
    a.instructionsText(report({ no_instructions: [['a', '/a']], active_projects: 1 })),
    '1 of 1 active project have no CLAUDE.md, AGENTS.md or Cursor rules, so your agent starts from zero each time.',
  );
  assert.equal(a.showAllLabel(9), 'Show all 9');
});

test('the sheets: trash preview with and without items, the draft title', () => {
  assert.equal(a.trashTitle({ token: 't', count: 2, bytes: 3000 }), 'Move 3 KB to the Trash?');
  assert.equal(a.trashSub({ token: 't', count: 2, bytes: 3000 }), '2 items. Each one is checked again right before it moves, and it stays in the Trash until you empty it.');
  assert.equal(a.trashTitle({ token: null, count: 0, bytes: 0 }), 'Nothing to move');
  assert.equal(a.trashSub({ token: null, count: 0, bytes: 0 }), 'Everything is in use or recent.');
  assert.equal(a.draftTitle('shop'), 'CLAUDE.md for shop');
});

// The screens' projects, seven more active ones without instructions, and an agents' home.
function agentsWorld(world) {
  const p = buildProjects(world);
  for (let i = 1; i <= 7; i++) writeFile(join(p.code, `extra${i}`, 'package.json'), `{"name":"extra${i}"}\n`);
  writeFile(
    join(world.home, '.claude.json'),
    JSON.stringify({
      mcpServers: {
        files: { command: 'npx', args: ['files-mcp'] },
        docs: { type: 'http', url: 'https://docs.example.com/mcp' },
      },
    }),
  );
  const logs = join(world.home, '.claude', 'projects', '-code-shop');
  writeFile(join(logs, 'old.jsonl'), 'x'.repeat(3000), daysAgo(200));
  writeFile(join(logs, 'new.jsonl'), 'y'.repeat(500));
  return { ...p, logs };
}

describe('Agents screen', () => {
  let w;
  let ui;
  let page;
  let failNext;
  before(async () => {
    w = await openWorld({ build: agentsWorld, scan: true });
    ({ failNext } = gate(w.host));
    ui = await openWindows({ host: w.host });
    page = ui.page;
    await page.waitForSelector('nav.sidebar');
    await w.host.request('main', 'open_room', { room: 'agents' });
    await page.waitForSelector('.agents-room .servers-card');
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('header and cards', async () => {
    assert.equal(await text(page, '.agents-room h1'), '1 MCP server worth a look.');
    const head = await text(page, '.agents-room .room-head p');
    assert.ok(head.startsWith('The tools your AI apps can run (Claude Code), the 4 KB they keep on this computer'), head);
    assert.equal(await page.getAttribute('.agents-room .band-quill', 'src'), '/quill/laptop.webp');
    assert.equal(await page.getAttribute('.agents-room .room-head', 'data-band'), 'butter');
    assert.equal(await page.getAttribute('.side-item[data-room="keys"]', 'aria-current'), 'page');
    const servers = await texts(page, '.servers-card .server-row');
    assert.equal(servers.length, 2);
    assert.equal(await page.locator('.servers-card .server-row.flagged').count(), 1);
    assert.ok((await text(page, '.server-row.flagged')).includes('files'));
    assert.ok((await text(page, '.server-row:has-text("docs")')).includes('online'));
    assert.ok((await text(page, '.server-row.flagged')).includes('on this computer'));
    assert.deepEqual(await texts(page, '.data-card .data-row .btn'), ['Move 3 KB to Trash…']);
    assert.equal(
      await text(page, '.instructions-card .card-head p'),
      '10 of 10 active projects have no CLAUDE.md, AGENTS.md or Cursor rules, so your agent starts from zero each time.',
    );
    await calm(page).catch(() => {});
    await shot(page, 'agents');
  });

  test('Show all lists every project without instructions', async () => {
    assert.equal(await page.locator('.instructions-card .project-row').count(), 8);
    await page.click('.instructions-card .show-all:has-text("Show all 10")');
    assert.equal(await page.locator('.instructions-card .project-row').count(), 10);
    assert.equal(await page.locator('.instructions-card .show-all').count(), 0);
  });

  test('Check again measures anew', async () => {
    writeFile(join(w.projects.logs, 'later.jsonl'), 'z'.repeat(2_000_000));
    // A plain reload within ten minutes would still show the kept measurement.
    await page.click('.room-actions .btn:has-text("Check again")');
    await page.waitForSelector('.data-row:has-text("Claude Code chat logs") .num:has-text("2 MB")');
  });

  test('a trash cancelled, then run on a fresh preview', async () => {
    await page.click('.data-row .btn:has-text("to Trash…")');
    await page.waitForSelector('.sheet h2:has-text("Move 3 KB to the Trash?")');
    assert.equal(await text(page, '.sheet-head p'), '1 item. Each one is checked again right before it moves, and it stays in the Trash until you empty it.');
    await shot(page, 'agents-trash');
    await w.host.confirm('no');
    await page.click('.sheet .btn.primary:has-text("Move to Trash…")');
    await page.waitForSelector('.toast:has-text("Cancelled. Nothing was moved.")');
    // A fresh preview of the same entry is shown, ready to run.
    await page.waitForSelector('.sheet .btn.primary:has-text("Move to Trash…"):not([disabled])');
    const previews = (await w.host.log()).confirms.length;
    assert.equal(previews, 1);
    await w.host.confirm('yes');
    await page.click('.sheet .btn.primary:has-text("Move to Trash…")');
    await page.waitForSelector('.toast:has-text("Moved 3 KB to the Trash.")');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.ok(existsSync(join(w.world.home, '.local', 'share', 'Trash', 'files', 'old.jsonl')));
    assert.ok(!existsSync(join(w.projects.logs, 'old.jsonl')));
    await page.waitForSelector('.data-card:not(:has(.btn))');
  });

  test('a failed move toasts and keeps a fresh preview', async () => {
    writeFile(join(w.projects.logs, 'old2.jsonl'), 'x'.repeat(1000), daysAgo(200));
    await page.click('.room-actions .btn:has-text("Check again")');
    await page.click('.data-row .btn:has-text("to Trash…")');
    await page.waitForSelector('.sheet .btn.primary:has-text("Move to Trash…")');
    failNext('agents_trash_run', 'DustPail is already working on something. Wait for it to finish.', 'busy');
    await page.click('.sheet .btn.primary');
    await page.waitForSelector('.toast:has-text("DustPail is already working on something.")');
    await page.waitForSelector('.sheet .btn.primary:has-text("Move to Trash…"):not([disabled])');
    await page.click('.sheet-foot .btn:has-text("Cancel")');
    await page.waitForSelector('.sheet', { state: 'detached' });
  });

  test('Nothing to move', async () => {
    // The old file was written to again after the screen measured it.
    const now = new Date();
    utimesSync(join(w.projects.logs, 'old2.jsonl'), now, now);
    await page.click('.data-row .btn:has-text("to Trash…")');
    await page.waitForSelector('.sheet h2:has-text("Nothing to move")');
    assert.equal(await text(page, '.sheet-head p'), 'Everything is in use or recent.');
    assert.deepEqual(await texts(page, '.sheet-foot .btn'), ['Close']);
    await calm(page).catch(() => {});
    await shot(page, 'agents-trash-nothing');
    await page.click('.sheet-foot .btn');
    await page.waitForSelector('.sheet', { state: 'detached' });
  });

  test('a draft cancelled, then added', async () => {
    const first = await text(page, '.instructions-card .project-row b');
    const path = join(w.projects.code, first);
    await page.click('.instructions-card .project-row .btn');
    await page.waitForSelector(`.sheet.wide h2:has-text("CLAUDE.md for ${first}")`);
    assert.equal(await text(page, '.sheet-head p'), "Drafted from the project's own files. Agents read it at the start of every session; edit it any time after.");
    assert.ok((await text(page, '.sheet pre')).length > 0);
    assert.deepEqual(await texts(page, '.sheet-foot .btn'), ['Copy', 'Cancel', 'Add CLAUDE.md…']);
    await calm(page).catch(() => {});
    await shot(page, 'agents-draft');
    await w.host.confirm('no');
    await page.click('.sheet .btn.primary');
    await page.waitForSelector('.toast:has-text("Cancelled. Nothing was written.")');
    await page.waitForSelector('.sheet .btn.primary:has-text("Add CLAUDE.md…"):not([disabled])');
    assert.ok(!existsSync(join(path, 'CLAUDE.md')));
    await w.host.confirm('yes');
    await page.click('.sheet .btn.primary');
    await page.waitForSelector(`.toast:has-text("Added CLAUDE.md to ${first}.")`);
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.ok(existsSync(join(path, 'CLAUDE.md')));
    await page.waitForSelector('.instructions-card .card-head p:has-text("9 of 10 active projects")');
  });

  test('the link to Snippets', async () => {
    await page.click('.instructions-card .to-snippets');
    await page.waitForSelector('.side-item[data-room="snippets"][aria-current="page"]');
    assert.deepEqual(ui.problems, []);
  });
});
