// The Snippets screen: its rules and texts as tables, then the screen and its sheets in
// Chromium over cmdhost on the screens' projects, a real snippet library and real pack files.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { calm, gate, openWindows, openWorld, pauseClock, text, texts, until } from './support/app.mjs';
import { shot } from './support/browser.mjs';
import { load } from './support/bundle.mjs';
import { writeFile } from './support/fixtures.mjs';
import { buildProjects } from './support/projects.mjs';

const s = await load(`export * from './rooms/snippets/rows'; export * from './rooms/snippets/sheets/texts';`);

const snip = (trigger, text, fields = {}) => ({ trigger, text, kind: 'prompt', uses: 0, ...fields });
const lib = (...snippets) => ({ version: 1, snippets });

test('the shown shortcut: the prefix and the name, whatever the stored first character', () => {
  const cases = [
    [';scope', ';', ';scope'],
    [';scope', '>', '>scope'],
    [':fire', ';', ';fire'],
    [';fix', '', ';fix'],
    [';a-b', '//', '//a-b'],
  ];
  for (const [trigger, prefix, want] of cases) assert.equal(s.shortcut(trigger, prefix), want, `${trigger} ${prefix}`);
});

test('emoji short names', () => {
  const cases = [
    [{ code: 'FACE', label: 'face with tears of joy' }, 'face_with'], // 15 characters with "tears": stop at 12
    [{ code: 'joy', label: 'face with tears of joy' }, 'joy'],
    [{ code: 'thumbs_up', label: 'thumbs up' }, 'thumbs_up'],
    [{ code: 'flag-united-kingdom', label: 'flag: United Kingdom' }, 'flag_united'],
    [{ code: 'supercalifragilisticexpialidocious', label: 'x' }, 'supercalifragili'], // the first part, cut to 16
    [{ code: '+1', label: 'Thumbs Up!' }, 'thumbs_up'], // the code doesn't start with a letter
    [{ code: '123', label: '日本' }, 'emoji'],
    [{ code: 'a+b', label: 'x' }, 'a+b'],
  ];
  for (const [hit, want] of cases) assert.equal(s.emojiShortName(hit), want, JSON.stringify(hit));
});

test('worth adding: up to four pack prompts the library has neither by name nor by text', () => {
  const packs = [
    { name: 'Debug', description: '', snippets: [snip(';fix', 'Fix it.'), snip(';repro', 'Repro first.'), snip(';party', '🎉', { kind: 'emoji' })] },
    { name: 'Ship', description: '', snippets: [snip(';fix', 'Other fix.'), snip(';env', 'List env.'), snip(';deploy', 'Deploy.'), snip(';pr', 'PR text.'), snip(';more', 'More.')] },
  ];
  const cases = [
    ['empty library', lib(), ['fix', 'repro', 'env', 'deploy']],
    ['a name taken, also by an emoji', lib(snip(':fix', 'x', { kind: 'emoji' })), ['repro', 'env', 'deploy', 'pr']],
    ['a text already there (trimmed)', lib(snip(';mine', '  Repro first.\n')), ['fix', 'env', 'deploy', 'pr']],
    ['nearly all there', lib(snip(';fix', 'a'), snip(';repro', 'b'), snip(';env', 'c'), snip(';deploy', 'd'), snip(';pr', 'e')), ['more']],
  ];
  for (const [what, library, want] of cases) {
    const got = s.ideasFrom(library, packs).map((i) => s.nameOf(i.snippet.trigger));
    assert.deepEqual(got, want, what);
  }
  const idea = s.ideasFrom(lib(), packs)[0];
  assert.equal(idea.pack, 'Debug');
  assert.deepEqual(s.withIdea(lib(), { ...idea, snippet: { ...idea.snippet, uses: 9, group: 'Debug' } }).snippets, [
    snip(';fix', 'Fix it.', { group: 'Debug' }),
  ]);
});

test("the editor's name filter, hint and Save condition", () => {
  const filters = [
    ['My-Prompt!', 'my-prompt'],
    ['ÄBC def', 'bcdef'],
    ['a'.repeat(30), 'a'.repeat(24)],
    ['--x', '--x'],
  ];
  for (const [typed, want] of filters) assert.equal(s.filterName(typed), want, typed);

  const library = lib(snip(';scope', 'x'), snip(':fire', '🔥', { kind: 'emoji' }));
  const saves = [
    ['new name', 'plan', 'Plan first.', null, true],
    ['blank text', 'plan', '  \n', null, false],
    ['no name', '', 'x', null, false],
    ['starts with a dash', '-plan', 'x', null, false],
    ['taken by a prompt', 'scope', 'x', null, false],
    ['taken by an emoji', 'fire', 'x', null, false],
    ['the edited one keeps its name', 'scope', 'y', 0, true],
    ['another one edited to a taken name', 'fire', 'y', 0, false],
    ['25 characters', 'a'.repeat(25), 'x', null, false],
  ];
  for (const [what, name, body, editing, want] of saves) {
    assert.equal(s.canSave(name, body, s.nameTaken(library, name, editing)), want, what);
  }
  assert.equal(s.nameHint(';', 'scope', 'prompt', true), ';scope is taken.');
  assert.equal(s.nameHint(';', 'plan', 'prompt', false), 'In Claude Code: /plan');
  assert.equal(s.nameHint(';', 'ship', 'emoji', false), 'Lowercase letters, numbers and dashes.');
  assert.equal(s.nameHint(';', '', 'prompt', false), 'Lowercase letters, numbers and dashes.');
});

test('rows, folders, header texts and pack texts', () => {
  const library = lib(
    snip(';b', 'Beta', { uses: 2, group: 'Work' }),
    snip(';a', 'Alpha', { uses: 2 }),
    snip(';c', 'Gamma text', { uses: 5, group: 'Debug' }),
    snip(';ship', '🚀', { kind: 'emoji', group: 'Fun' }),
  );
  assert.deepEqual(s.rowsOf(library, 'prompt', null, '').map((r) => r.trigger), [';c', ';a', ';b']);
  assert.deepEqual(s.rowsOf(library, 'prompt', 'Work', '').map((r) => r.trigger), [';b']);
  assert.deepEqual(s.rowsOf(library, 'prompt', null, 'GAMMA').map((r) => r.trigger), [';c']);
  assert.deepEqual(s.foldersOf(library, 'prompt'), ['Debug', 'Work']);
  assert.equal(s.topPrompt(library).trigger, ';c');
  assert.equal(s.exampleShortcut(null, '>'), '>scope');
  assert.equal(s.demoText('x'.repeat(90)), 'x'.repeat(90));
  assert.equal(s.demoText('x'.repeat(91)), `${'x'.repeat(88)}…`);
  assert.deepEqual(s.keyCaps('alt+space'), ['Alt', 'Space']);
  assert.deepEqual(s.keyCaps('cmd+j'), ['cmd+j']);
  assert.equal(s.usesText(0), 'Not used yet');
  assert.equal(s.usesText(1), '1 use');
  const shown = (t) => s.shortcut(t, ';');
  assert.equal(s.packAdded({ library, added: [';x'], kept: [] }, shown), 'Added 1 snippet.');
  assert.equal(s.packAdded({ library, added: [';x', ';y'], kept: [';fix', ';ship'] }, shown), 'Added 2 snippets. Kept your own ;fix, ;ship.');
  assert.equal(s.packAdded({ library, added: [], kept: [';x'] }, shown), 'You already have all of them.');
  const pack = { name: 'From Sam', description: '', snippets: [snip(';a', 'x'), snip(';b', 'y')] };
  assert.equal(s.fileTitle(pack), 'Add "From Sam"?');
  assert.equal(s.fileSub(pack, [';a'], shown), '2 snippets from a file. Your own ;a stay as they are.');
  assert.equal(s.missingFrom(lib(snip(':a', 'z')), pack), 1);
  assert.equal(s.friendSaved('/home/u/out/My snippets.dustpail.json'), 'Saved My snippets.dustpail.json. Send it to a friend.');
  const exported = { folder: '/Users/sam/.claude/commands/dustpail', written: ['/a', '/b'], removed: ['/old'], skipped: [] };
  assert.equal(s.exportTitle(exported), '2 commands in Claude Code');
  assert.equal(s.exportTitle({ ...exported, written: [] }), 'Nothing sent');
  assert.equal(s.exportFolder(exported.folder, '/Users/sam'), '~/.claude/commands/dustpail');
  assert.equal(s.removedText(exported), ' Removed /old (deleted snippets).');
});

test('emoji book groups: Popular first, table order, no group counts as Symbols, empty ones left out', () => {
  const e = (emoji, group) => ({ emoji, label: emoji, code: emoji, group });
  const groups = s.bookGroups({ popular: [e('👍')], all: [e('🐵', 'Animals'), e('😀', 'Smileys'), e('?', undefined)] });
  assert.deepEqual(groups.map((g) => [g.name, g.emoji.map((x) => x.emoji)]), [
    ['Popular', ['👍']],
    ['Smileys', ['😀']],
    ['Animals', ['🐵']],
    ['Symbols', ['?']],
  ]);
});

// ---- In the browser ---------------------------------------------------------------------

const PACK_FILE = {
  dustpail_pack: 1,
  name: 'From Sam',
  description: '',
  snippets: [
    { trigger: ';scope', text: "Sam's own scope.", kind: 'prompt' },
    { trigger: ';tidy', text: 'Tidy this up:\n{clipboard}', kind: 'prompt' },
  ],
};

function snippetsWorld(world) {
  const p = buildProjects(world);
  writeFile(
    join(world.state, 'snippets.json'),
    JSON.stringify(
      {
        version: 1,
        snippets: [
          { trigger: ';scope', text: 'Only change what I asked for.', kind: 'prompt', uses: 4 },
          { trigger: ';fix', text: 'My own fix.', kind: 'prompt', uses: 1, group: 'Debugging' },
          { trigger: ';ship', text: '🚀', kind: 'emoji', uses: 0 },
        ],
      },
      null,
      2,
    ),
  );
  writeFile(join(world.home, 'Downloads', 'sam.dustpail.json'), JSON.stringify(PACK_FILE));
  return p;
}

const library = (w) => JSON.parse(readFileSync(join(w.world.state, 'snippets.json'), 'utf8'));

describe('Snippets screen', () => {
  let w;
  let ui;
  let page;
  let failNext;
  before(async () => {
    w = await openWorld({ build: snippetsWorld, scan: true });
    ({ failNext } = gate(w.host));
    ui = await openWindows({ host: w.host });
    page = ui.page;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.waitForSelector('nav.sidebar');
    await w.host.request('main', 'open_room', { room: 'snippets' });
    await page.waitForSelector('.snippets-room .prompt-card');
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('header and cards; a card copies and counts a use', async () => {
    // The expander is off (the settings' default), and the status says so.
    assert.equal(await text(page, '.snippets-room h1'), 'Type ;scope. Get the whole prompt.');
    assert.ok((await text(page, '.snippets-room .room-head p')).startsWith('In any app: Cursor, Claude'));
    assert.deepEqual(await texts(page, '.snippets-toolbar .switch button'), ['Prompts 2', 'Emoji 1']);
    assert.deepEqual(await texts(page, '.prompt-card .prompt-shortcut'), [';scope', ';fix']);
    assert.deepEqual(await texts(page, '.folder-chips .chip'), ['All', 'Debugging']);
    // Named for what it does and what it shows.
    await page.getByRole('button', { name: 'Copy ;scope Only change what I asked for.', exact: true }).click();
    await page.waitForSelector('.prompt-card:has-text(";scope") .copied:has-text("Copied")');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Only change what I asked for.');
    await until(() => library(w).snippets[0].uses === 5);
    await page.waitForSelector('.prompt-card:has-text(";scope") :text("5 uses")');
    assert.deepEqual(ui.sent('snippets_used').map((c) => c.args), [{ trigger: ';scope' }]);
    await calm(page).catch(() => {});
    await shot(page, 'snippets');
  });

  test('search: Nothing matches', async () => {
    await page.fill('.snippets-search', 'zebra');
    await page.waitForSelector('.snippets-empty:has-text("Nothing matches.")');
    await page.fill('.snippets-search', '');
    await page.waitForSelector('.prompt-card');
  });

  test('an idea added', async () => {
    await page.waitForSelector('.ideas .idea-card');
    const first = await text(page, '.idea-card .prompt-shortcut');
    assert.equal(await page.locator('.idea-card').count(), 4);
    await page.click('.idea-card .btn:has-text("Add")');
    await page.waitForSelector(`.toast:has-text("Added ${first}.")`);
    await page.waitForSelector(`.prompt-card .prompt-shortcut:has-text("${first}")`);
    assert.ok(library(w).snippets.some((x) => `;${x.trigger.slice(1)}` === first && x.uses === 0));
  });

  test('a snippet added with {clipboard}, edited, then deleted', async () => {
    await page.click('.room-actions .btn:has-text("New snippet")');
    await page.waitForSelector('.sheet h2:has-text("New snippet")');
    await page.fill('.sheet .name-input', 'My-Note!');
    assert.equal(await page.inputValue('.sheet .name-input'), 'my-note');
    assert.equal(await text(page, '.sheet .name-hint'), 'In Claude Code: /my-note');
    await page.fill('.sheet .name-input', 'scope');
    assert.equal(await text(page, '.sheet .name-hint'), ';scope is taken.');
    assert.ok(await page.isDisabled('.sheet .btn.primary:has-text("Save")'));
    await page.fill('.sheet .name-input', 'note');
    await page.fill('.sheet .snippet-text', 'Summarise this: ');
    await page.click('.sheet .fill-ins .chip:has-text("{clipboard}")');
    await page.waitForSelector('.sheet .clip-badge:has-text("uses clipboard")');
    await page.fill('.sheet .folder-input', 'Notes');
    await calm(page).catch(() => {});
    await shot(page, 'snippets-editor');
    await page.click('.sheet .btn.primary:has-text("Save")');
    await page.waitForSelector('.toast:has-text("Added ;note.")');
    await page.waitForSelector('.sheet', { state: 'detached' });
    const added = library(w).snippets.find((x) => x.trigger === ';note');
    assert.deepEqual(added, { trigger: ';note', text: 'Summarise this: {clipboard}', kind: 'prompt', uses: 0, group: 'Notes' });
    await page.waitForSelector('.prompt-card:has-text(";note") .clip-badge');

    await page.click('.edit-btn[aria-label="Edit ;note"]');
    await page.waitForSelector('.sheet h2:has-text("Edit ;note")');
    await page.fill('.sheet .snippet-text', 'Summarise it.');
    await page.click('.sheet .btn.primary:has-text("Save")');
    await page.waitForSelector('.toast:has-text("Saved ;note.")');
    assert.equal(library(w).snippets.find((x) => x.trigger === ';note').text, 'Summarise it.');

    await page.click('.edit-btn[aria-label="Edit ;note"]');
    await page.click('.sheet .delete-btn:has-text("Delete")');
    await page.waitForSelector('.sheet .btn.danger:has-text("Delete ;note")');
    await page.click('.sheet .btn.danger');
    await page.waitForSelector('.toast:has-text("Deleted ;note.")');
    assert.equal(library(w).snippets.find((x) => x.trigger === ';note'), undefined);
  });

  test('a failed save keeps the editor open', async () => {
    await page.click('.room-actions .btn:has-text("New snippet")');
    await page.fill('.sheet .name-input', 'later');
    await page.fill('.sheet .snippet-text', 'Later.');
    failNext('snippets_save', "That's more than 500 snippets.");
    await page.click('.sheet .btn.primary:has-text("Save")');
    await page.waitForSelector(".toast:has-text(\"That's more than 500 snippets.\")");
    assert.equal(await page.locator('.sheet h2:has-text("New snippet")').count(), 1);
    await page.click('.sheet-foot .btn:has-text("Cancel")');
    await page.waitForSelector('.sheet', { state: 'detached' });
  });

  test('packs: a built-in pack, a cancelled file dialog, then a pack file with kept shortcuts', async () => {
    await page.click('.ideas .link-btn:has-text("All packs")');
    await page.waitForSelector('.sheet h2:has-text("Packs")');
    await page.waitForSelector('.pack-row');
    const row = page.locator('.pack-row:has-text("Debug like a senior")');
    // The idea added before was this pack's ";repro"; the library had ";fix" of its own.
    assert.equal(await row.locator('.btn').innerText(), 'Add 3');
    await row.locator('.btn').click();
    await page.waitForSelector('.toast:has-text("Added 3 snippets. Kept your own ;fix, ;repro.")');
    await page.waitForSelector('.pack-row:has-text("Debug like a senior") .btn:has-text("Added")');
    assert.ok(await page.isDisabled('.pack-row:has-text("Debug like a senior") .btn'));
    await calm(page).catch(() => {});
    await shot(page, 'snippets-packs');

    await w.host.dialog(null);
    await page.click('.sheet-foot .btn:has-text("Open a pack file…")');
    await until(async () => (await w.host.log()).dialogs.length === 1);
    assert.equal(await page.locator('.sheet h2:has-text("Packs")').count(), 1);

    await w.host.dialog(join(w.world.home, 'Downloads', 'sam.dustpail.json'));
    await page.click('.sheet-foot .btn:has-text("Open a pack file…")');
    await page.waitForSelector('.sheet h2:has-text(\'Add "From Sam"?\')');
    assert.equal(await text(page, '.sheet-head p'), '2 snippets from a file. Your own ;scope stay as they are.');
    assert.equal(await page.locator('.pack-file-row .clip-badge').count(), 1);
    await calm(page).catch(() => {});
    await shot(page, 'snippets-pack-file');
    await page.click('.sheet .btn.primary:has-text("Add them")');
    await page.waitForSelector('.toast:has-text("Added 1 snippet. Kept your own ;scope.")');
    await page.waitForSelector('.sheet', { state: 'detached' });
    const saved = library(w).snippets;
    assert.equal(saved.find((x) => x.trigger === ';scope').text, 'Only change what I asked for.');
    assert.equal(saved.find((x) => x.trigger === ';tidy').group, 'From Sam');
    await page.waitForSelector('.prompt-card .prompt-shortcut:has-text(";tidy")');
  });

  test('a failed pack-file apply goes back to the pack list with the error', async () => {
    await page.click('.ideas .link-btn:has-text("All packs")');
    await page.waitForSelector('.sheet h2:has-text("Packs")');
    await w.host.dialog(join(w.world.home, 'Downloads', 'sam.dustpail.json'));
    await page.click('.sheet-foot .btn:has-text("Open a pack file…")');
    await page.waitForSelector('.sheet h2:has-text(\'Add "From Sam"?\')');
    const before = library(w);
    failNext('pack_import_apply', 'This preview is more than 10 minutes old. Look at it again before going ahead.');
    await page.click('.sheet .btn.primary:has-text("Add them")');
    await page.waitForSelector('.toast:has-text("This preview is more than 10 minutes old.")');
    await page.waitForSelector('.sheet h2:text-is("Packs")');
    assert.deepEqual(library(w), before);
    await page.click('.sheet-foot .btn:has-text("Done")');
    await page.waitForSelector('.sheet', { state: 'detached' });
  });

  test('house rules: cancelled, a fresh preview, then written', async () => {
    await page.click('.room-actions .btn:has-text("Use in Claude Code…")');
    await page.waitForSelector('.sheet h2:has-text("Send your snippets")');
    await calm(page).catch(() => {});
    await shot(page, 'snippets-send');
    await page.click('.send-choice:has-text("House rules in a project")');
    await page.waitForSelector('.sheet h2:has-text("House rules in a project")');
    assert.ok(await page.isDisabled('.sheet .btn.primary:has-text("Preview")'));
    const project = await page.$eval('.rules-form select', (el) => el.value);
    assert.equal(project, join(w.world.home, 'code', 'shop')); // most recently active first
    await page.click('.rules-prompt:has-text(";scope") input');
    await page.click('.sheet .btn.primary:has-text("Preview")');
    await page.waitForSelector('.sheet h2:has-text("Create CLAUDE.md")');
    assert.ok((await text(page, '.rules-block')).includes('Only change what I asked for.'));
    await w.host.confirm('no');
    await page.click('.sheet .btn.primary:has-text("Add house rules")');
    await page.waitForSelector('.toast:has-text("Cancelled. Nothing was written.")');
    await page.waitForSelector('.sheet .btn.primary:has-text("Add house rules"):not([disabled])');
    assert.equal(ui.sent('rules_preview').length, 2);
    assert.ok(!existsSync(join(project, 'CLAUDE.md')));
    await w.host.confirm('yes');
    await page.click('.sheet .btn.primary:has-text("Add house rules")');
    await page.waitForSelector('.toast:has-text("House rules added to CLAUDE.md.")');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.ok(readFileSync(join(project, 'CLAUDE.md'), 'utf8').includes('Only change what I asked for.'));
  });

  test('slash commands: the export sheet', async () => {
    await page.click('.room-actions .btn:has-text("Use in Claude Code…")');
    await page.click('.send-choice:has-text("Slash commands in Claude Code")');
    await page.waitForSelector('.sheet h2:has-text("in Claude Code")');
    const title = await text(page, '.sheet h2');
    assert.match(title, /^\d+ commands in Claude Code$/);
    assert.ok((await texts(page, '.export-written code')).includes('/scope'));
    // The folder is shown from the home folder.
    assert.equal(await text(page, '.export-result p code'), '~/.claude/commands/dustpail');
    assert.ok(existsSync(join(w.world.home, '.claude', 'commands', 'dustpail', 'scope.md')));
    await calm(page).catch(() => {});
    await shot(page, 'snippets-export');
    await page.click('.sheet-foot .btn:has-text("Done")');
    await page.waitForSelector('.sheet', { state: 'detached' });
  });

  test('a file for a friend', async () => {
    const out = join(w.world.home, 'Downloads', 'mine.dustpail.json');
    await w.host.dialog(out);
    await page.click('.room-actions .btn:has-text("Use in Claude Code…")');
    await page.click('.send-choice:has-text("A file for a friend")');
    await page.waitForSelector('.toast:has-text("Saved mine.dustpail.json. Send it to a friend.")');
    await page.waitForSelector('.sheet', { state: 'detached' });
    const pack = JSON.parse(readFileSync(out, 'utf8'));
    assert.equal(pack.name, 'My snippets');
    assert.equal(pack.snippets.length, library(w).snippets.length);
    const asked = (await w.host.log()).dialogs.at(-1);
    assert.deepEqual(asked, { kind: 'save', name: 'My snippets.dustpail.json', filter: { name: 'DustPail pack', patterns: ['*.json'] } });
  });

  test('the emoji book: search, preview, "Yours", and a shortcut made from it', async () => {
    await page.click('.snippets-toolbar .switch button:has-text("Emoji")');
    await page.waitForSelector('.emoji-chips .emoji-chip:has-text(";ship")');
    await page.waitForSelector('.emoji-book .emoji-tab');
    assert.equal(await page.getAttribute('.emoji-tab[aria-label="Popular"]', 'aria-selected'), 'true');
    await page.click('.emoji-tab[aria-label="Animals"]');
    await page.waitForSelector('.emoji-tab[aria-label="Animals"][aria-selected="true"]');
    // The list arrives with the Animals header at its top.
    await page.waitForFunction(() => {
      const box = document.querySelector('.emoji-scroll').getBoundingClientRect().top;
      return Math.abs(document.querySelector('[data-group="Animals"]').getBoundingClientRect().top - box) <= 1;
    });
    // Scrolling back to the top marks the first group again.
    await page.$eval('.emoji-scroll', (el) => el.scrollTo({ top: 0 }));
    await page.waitForSelector('.emoji-tab[aria-label="Popular"][aria-selected="true"]');

    await page.fill('.snippets-search', 'rocket');
    await page.waitForSelector('.emoji-group h3:has-text("found")');
    await page.hover('.emoji-cell[aria-label^="rocket, :"]');
    await page.waitForSelector('.emoji-preview .yours:has-text("Yours: ;ship")');
    assert.match(await text(page, '.emoji-preview .mono'), /^Type :rocket: anywhere$/);
    await calm(page).catch(() => {});
    await shot(page, 'snippets-emoji');

    await page.fill('.snippets-search', 'qqqqzzzz');
    await page.waitForSelector('.emoji-book :text("No emoji called that. Try a feeling or a thing: happy, coffee, bug.")');

    await page.fill('.snippets-search', 'fire');
    await page.waitForSelector('.emoji-cell[aria-label^="fire, :"]');
    await page.hover('.emoji-cell[aria-label^="fire, :"]');
    await page.waitForSelector('.emoji-preview .btn.primary:has-text("Make a shortcut…")');
    assert.equal(await page.getAttribute('.emoji-preview .btn.primary', 'title'), 'Pick a short name, like ;fire');
    await page.click('.emoji-preview .btn.primary');
    await page.waitForSelector('.sheet h2:has-text("New snippet")');
    assert.equal(await page.inputValue('.sheet .name-input'), 'fire');
    assert.equal(await page.inputValue('.sheet .snippet-text'), '🔥');
    await page.click('.sheet .btn.primary:has-text("Save")');
    await page.waitForSelector('.toast:has-text("Added ;fire.")');
    assert.deepEqual(library(w).snippets.find((x) => x.trigger === ';fire'), { trigger: ';fire', text: '🔥', kind: 'emoji', uses: 0 });
    await page.hover('.emoji-cell[aria-label^="fire, :"]');
    await page.waitForSelector('.emoji-preview .yours:has-text("Yours: ;fire")');
    assert.deepEqual(ui.problems, []);
  });

  test('emoji search waits for the typing to pause: every key stays, one search for the words typed', async () => {
    await page.click('.snippets-toolbar .switch button:has-text("Prompts")');
    await page.fill('.snippets-search', '');
    await page.waitForSelector('.prompt-card');
    // The page's clock stands still while the keys go in, and moves only when the test says.
    await page.clock.install();
    await pauseClock(page);
    const before = ui.sent('emoji_search').length;
    await page.click('.snippets-toolbar .switch button:has-text("Emoji")');
    await page.click('.snippets-search');
    await page.keyboard.type('coffee');
    assert.equal(await page.inputValue('.snippets-search'), 'coffee');
    assert.equal(await page.getAttribute('.snippets-toolbar .switch button:has-text("Emoji")', 'aria-pressed'), 'true');
    // A tenth of a second on: the page has drawn what was typed, and searched nothing yet.
    await page.clock.runFor(100);
    assert.equal(ui.sent('emoji_search').length, before, 'no search while the keys come');
    await page.clock.runFor(1000);
    await page.waitForSelector('.emoji-cell[aria-label^="hot beverage, :"]');
    assert.deepEqual(ui.sent('emoji_search').slice(before).map((s) => s.args.query), ['coffee']);
    await page.clock.resume();
    assert.deepEqual(ui.problems, []);
  });
});

describe('Snippets screen without prompts', () => {
  let w;
  let ui;
  before(async () => {
    w = await openWorld({
      build: (world) => {
        const p = buildProjects(world);
        writeFile(
          join(world.state, 'snippets.json'),
          JSON.stringify({ version: 1, snippets: [{ trigger: ';ship', text: '🚀', kind: 'emoji', uses: 0 }] }),
        );
        writeFile(join(world.state, 'settings.json'), JSON.stringify({ picker_shortcut: 'alt+space', snippet_prefix: '>', expand_snippets: true }));
        return p;
      },
      scan: true,
    });
    ui = await openWindows({ host: w.host });
    await ui.page.waitForSelector('nav.sidebar');
    await w.host.request('main', 'open_room', { room: 'snippets' });
    await ui.page.waitForSelector('.snippets-room .snippets-empty');
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('no prompts yet, and only a file for a friend can be sent', async () => {
    const { page } = ui;
    // The example falls back to the user's prefix and "scope"; the picker's key caps follow.
    await page.waitForSelector('.room-head .kbd');
    assert.deepEqual(await texts(page, '.room-head .kbd'), ['Alt', 'Space']);
    assert.match(await text(page, '.room-head p'), /^On Type >scope in any app: .* Alt Space searches them all\.$/);
    assert.equal(await text(page, '.snippets-empty'), 'No prompts yet. Add the one you typed three times today.');
    await page.click('.room-actions .btn:has-text("Use in Claude Code…")');
    await page.waitForSelector('.sheet h2:has-text("Send your snippets")');
    assert.deepEqual(
      await page.$$eval('.send-choice', (els) => els.map((e) => [e.querySelector('b').innerText, e.disabled])),
      [
        ['Slash commands in Claude Code', true],
        ['House rules in a project', true],
        ['A file for a friend', false],
      ],
    );
    await page.click('.sheet-foot .btn:has-text("Cancel")');
    await page.waitForSelector('.sheet', { state: 'detached' });
    assert.deepEqual(ui.problems, []);
  });
});

describe('Snippets screen over a library that can\'t be read', () => {
  let w;
  let ui;
  before(async () => {
    w = await openWorld({
      build: (world) => {
        const p = buildProjects(world);
        writeFile(join(world.state, 'snippets.json'), '[]');
        return p;
      },
      scan: true,
    });
    ui = await openWindows({ host: w.host });
    await ui.page.waitForSelector('nav.sidebar');
  });
  after(async () => {
    await ui?.close();
    await w?.close();
  });

  test('the starter set is shown and the toast says why, and where the library is kept', async () => {
    const { page } = ui;
    await w.host.request('main', 'open_room', { room: 'snippets' });
    await page.waitForSelector('.snippets-room .prompt-card:has-text(";scope")');
    await page.waitForSelector(".toast:has-text(\"DustPail couldn't read your saved snippets, so it shows the starter set.\")");
    const toast = await text(page, '.toast');
    assert.match(toast, /A copy of your file is kept in snippets\.json\.bad-\d{4}-\d\d-\d\d-\d{6}\.$/);
    assert.equal(readFileSync(join(w.world.state, 'snippets.json'), 'utf8'), '[]', 'the file stays as it was');
  });
});
