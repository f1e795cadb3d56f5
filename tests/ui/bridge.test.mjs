import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { load } from './support/bundle.mjs';

// Every API function: [function, command, arguments it is called with, argument
// object sent]. Defaults show as a call that leaves the argument out.
const L = ['a', 'b'];
const API = [
  ['report', 'report_get', [], {}],
  ['savedReport', 'report_get', [], { saved: true }],
  ['disk', 'disk', [], {}],
  ['scan', 'scan_start', [], {}],
  ['onboardFolders', 'onboard_folders', [], {}],
  ['pickFolder', 'pick_folder', [], {}],
  ['reveal', 'reveal', ['/p'], { path: '/p' }],
  ['revealData', 'reveal_data', [], {}],
  ['searchCode', 'search_code', ['q'], { query: 'q' }],
  ['running', 'running', [], {}],
  ['protectedList', 'protected_list', [], {}],
  ['protect', 'protect_set', ['/p', true], { path: '/p', on: true }],
  ['cleanPreview', 'clean_preview', [L, true], { names: L, worktrees: true, sleeping: false }],
  ['cleanRun', 'clean_run', ['t'], { token: 't' }],
  ['history', 'history', [], {}],
  ['undoPreview', 'undo_preview', [], { run: null }],
  ['undoRun', 'undo_run', ['t'], { token: 't' }],
  ['cachesPreview', 'caches_preview', [L], { ids: L }],
  ['cachesRun', 'caches_run', ['t'], { token: 't' }],
  ['stopPreview', 'stop_preview', [L], { targets: L }],
  ['stopRun', 'stop_run', ['t'], { token: 't' }],
  ['openPort', 'open_port', [3000], { port: 3000 }],
  ['review', 'review_get', [], {}],
  ['reviewDecide', 'review_decide', ['/p', 'keep'], { path: '/p', choice: 'keep', snoozeDays: null }],
  ['reviewDone', 'review_done', ['/p'], { path: '/p' }],
  ['speed', 'speed_get', [], {}],
  ['memory', 'memory_get', [], {}],
  ['speedOllamaUnload', 'speed_ollama_unload', ['llama'], { name: 'llama' }],
  ['speedTmSkip', 'speed_tm_skip', [], {}],
  ['speedTmUndo', 'speed_tm_undo', [], {}],
  ['openDocker', 'open_docker', [], {}],
  ['openSpotlightSettings', 'open_spotlight_settings', [], {}],
  ['leaks', 'leaks_get', [], {}],
  ['leaksCheck', 'leaks_check', [], {}],
  ['leaksPrompt', 'leaks_prompt', ['/p'], { path: '/p' }],
  ['openKeyPage', 'open_key_page', ['u'], { url: 'u' }],
  ['guard', 'guard_status', [], {}],
  ['guardSet', 'guard_set', [false], { on: false }],
  ['backupPreview', 'backup_preview', ['/p'], { path: '/p' }],
  ['backupRun', 'backup_run', ['t'], { token: 't' }],
  ['openGithub', 'open_github', ['u'], { url: 'u' }],
  ['agentUndoPreview', 'agent_undo_preview', ['/p', 30], { path: '/p', minutes: 30 }],
  ['agentUndoRun', 'agent_undo_run', ['t'], { token: 't' }],
  ['agentUndoRestore', 'agent_undo_restore', ['/p'], { path: '/p' }],
  ['agentUndoLast', 'agent_undo_last', ['/p'], { path: '/p' }],
  ['aiWeek', 'ai_week', [], {}],
  ['aiWeekLayouts', 'ai_week_layouts', [], {}],
  ['sharePreview', 'share_preview', ['week', true], { layout: 'week', hideNames: true }],
  ['shareSave', 'share_save', ['week', false], { layout: 'week', hideNames: false }],
  ['shareCopy', 'share_copy', ['week', true], { layout: 'week', hideNames: true }],
  ['sharePost', 'share_post', ['week', true], { layout: 'week', hideNames: true }],
  ['agents', 'agents_get', [], { fresh: false }],
  ['agentsTrashPreview', 'agents_trash_preview', [L], { ids: L }],
  ['agentsTrashRun', 'agents_trash_run', ['t'], { token: 't' }],
  ['instructionsPreview', 'instructions_preview', ['/p'], { path: '/p' }],
  ['instructionsWrite', 'instructions_write', ['t'], { token: 't' }],
  ['rulesPreview', 'rules_preview', ['/p', 'CLAUDE.md', L], { project: '/p', target: 'CLAUDE.md', triggers: L }],
  ['rulesWrite', 'rules_write', ['t'], { token: 't' }],
  ['snippets', 'snippets_get', [], {}],
  ['saveSnippets', 'snippets_save', [{ version: 1, snippets: [] }], { library: { version: 1, snippets: [] } }],
  ['snippetUsed', 'snippets_used', [';fix'], { trigger: ';fix' }],
  ['exportSnippets', 'snippets_export', [], {}],
  ['snippetsFind', 'snippets_find', ['q'], { query: 'q' }],
  ['emojiSearch', 'emoji_search', ['q'], { query: 'q' }],
  ['emojiAll', 'emoji_all', [], {}],
  ['packsBuiltin', 'packs_builtin', [], {}],
  ['packAdd', 'pack_add', ['starter'], { name: 'starter' }],
  ['packImport', 'pack_import', [], {}],
  ['packImportApply', 'pack_import_apply', ['t'], { token: 't' }],
  ['packExport', 'pack_export', [L, 'mine'], { triggers: L, name: 'mine' }],
  ['expansionStatus', 'expansion_status', [], {}],
  ['expansionSet', 'expansion_set', [true], { on: true }],
  ['openAccessibility', 'open_accessibility_settings', [], {}],
  ['runningApps', 'running_apps', [], {}],
  ['pickerInsert', 'picker_insert', ['emoji', '🙂'], { kind: 'emoji', value: '🙂' }],
  ['pickerClose', 'picker_close', [], {}],
  ['pickerPrefix', 'picker_prefix', [], {}],
  ['settings', 'settings_get', [], {}],
  ['saveSettings', 'settings_save', [{ menubar: false }], { patch: { menubar: false } }],
  ['resetSettings', 'settings_reset', [], {}],
  ['loginItem', 'login_item_get', [], {}],
  ['setLoginItem', 'login_item_set', [true], { on: true }],
  ['appInfo', 'app_info', [], {}],
  ['digestNow', 'digest_now', [], {}],
  ['updateCheck', 'update_check', [], {}],
  ['updateInstall', 'update_install', [], {}],
  ['updatePending', 'update_pending', [], {}],
  ['openRoom', 'open_room', ['today'], { room: 'today' }],
  ['openProject', 'open_project', ['/p', 'vscode'], { path: '/p', with: 'vscode' }],
  ['openCode', 'open_code', ['/p', 'a.ts', 12, 'cursor'], { path: '/p', file: 'a.ts', line: 12, with: 'cursor' }],
];

const EVENTS = {
  scanProgress: 'scan://progress',
  scanDone: 'scan://done',
  scanError: 'scan://error',
  leaksProgress: 'leaks://progress',
  leaksDone: 'leaks://done',
  leaksError: 'leaks://error',
  cleanConfirmed: 'clean://confirmed',
  cleanProgress: 'clean://progress',
  cleanDone: 'clean://done',
  cleanError: 'clean://error',
  undoConfirmed: 'undo://confirmed',
  undoProgress: 'undo://progress',
  undoDone: 'undo://done',
  undoError: 'undo://error',
  cachesConfirmed: 'caches://confirmed',
  cachesStarted: 'caches://started',
  cachesProgress: 'caches://progress',
  cachesDone: 'caches://done',
  cachesError: 'caches://error',
  updateAvailable: 'update://available',
  room: 'app://room',
  suggest: 'suggest://items',
  pickerOpen: 'picker://open',
  toastEvent: 'app://toast',
};

const OUTSIDE = 'DustPail must run as the desktop app.';

afterEach(() => {
  delete globalThis.window;
});

// The bridge as it loads inside the app, with a stand-in for the app's bridge
// script that records what leaves the page and hands out the events.
async function insideApp(reply = (cmd, args) => ({ cmd, args })) {
  const sent = [];
  const handlers = new Map();
  globalThis.window = {
    __DUSTPAIL_INTERNALS__: {
      invoke: async (cmd, args) => {
        sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        return reply(cmd, args);
      },
      listen: (name, handler) => {
        handlers.set(name, [...(handlers.get(name) ?? []), handler]);
        return () => handlers.set(name, (handlers.get(name) ?? []).filter((h) => h !== handler));
      },
      startDragging: async () => sent.push({ cmd: 'drag' }),
    },
  };
  const bridge = await load(`export * from './bridge';`);
  const fire = (name, payload) => (handlers.get(name) ?? []).forEach((h) => h(payload));
  return { bridge, sent, fire, handlers };
}

test('the API table has the 90 functions (the report read two ways) in order, and the event table its 24 keys', async () => {
  const { bridge } = await insideApp();
  assert.deepEqual(Object.keys(bridge.api), API.map(([fn]) => fn));
  assert.equal(Object.keys(bridge.api).length, 90);
  assert.deepEqual(Object.keys(bridge.events), Object.keys(EVENTS));
});

test('each function sends its command with its argument keys, in order, defaults filled', async () => {
  const { bridge, sent } = await insideApp();
  for (const [fn, cmd, args, wire] of API) {
    sent.length = 0;
    const value = await bridge.api[fn](...args);
    assert.deepEqual(sent, [{ cmd, args: wire }], fn);
    assert.deepEqual(Object.keys(sent[0].args), Object.keys(wire), `${fn}: key order`);
    assert.deepEqual(value, { cmd, args: wire }, `${fn}: the command's value comes back`);
  }
});

test('a given optional argument is sent as given', async () => {
  const { bridge, sent } = await insideApp();
  await bridge.api.cleanPreview(['x'], false, true);
  await bridge.api.undoPreview('run-7');
  await bridge.api.reviewDecide('/p', 'snooze', 14);
  await bridge.api.agents(true);
  assert.deepEqual(
    sent.map((s) => s.args),
    [{ names: ['x'], worktrees: false, sleeping: true }, { run: 'run-7' }, { path: '/p', choice: 'snooze', snoozeDays: 14 }, { fresh: true }],
  );
});

test('a failed command rejects with the sentence itself', async () => {
  const { bridge } = await insideApp(() => Promise.reject('That preview isn\'t for cleaning. Open it again.'));
  await assert.rejects(bridge.api.cleanRun('t'), (e) => e === "That preview isn't for cleaning. Open it again.");
});

test('a refusal the app names keeps its kind beside the sentence; views read it with errorKind', async () => {
  const sentence = 'DustPail is already working on something. Wait for it to finish.';
  const cases = [
    // [what the app's bridge rejects with] → [what the page's call rejects with, its kind]
    [{ error: 'Cancelled. Nothing changed.', kind: 'cancelled' }, 'Cancelled. Nothing changed.', 'cancelled'],
    [{ error: 'That preview was already used.', kind: 'used_token' }, 'That preview was already used.', 'used_token'],
    [{ error: 'Look at it again.', kind: 'stale_token' }, 'Look at it again.', 'stale_token'],
    [{ error: 'Busy, in other words.', kind: 'busy' }, 'Busy, in other words.', 'busy'],
    [{ error: 'A kind the page does not know.', kind: 'odd' }, 'A kind the page does not know.', null],
    [{ error: 'No kind at all.' }, 'No kind at all.', null],
    ["That preview isn't for cleaning. Open it again.", "That preview isn't for cleaning. Open it again.", null],
    // A sentence alone is never read for a kind, even the busy and cancelled ones.
    [sentence, sentence, null],
    ['Cancelled. Nothing was uploaded.', 'Cancelled. Nothing was uploaded.', null],
  ];
  for (const [rejection, text, kind] of cases) {
    await insideApp(() => Promise.reject(rejection));
    const { api, ...errors } = await load(`export { api } from './bridge'; export { errorKind, errorText } from './lib/errors';`);
    const e = await api.cleanRun('t').then(() => assert.fail('resolved'), (x) => x);
    assert.equal(errors.errorText(e), text, text);
    assert.equal(errors.errorKind(e), kind, text);
    assert.equal(typeof e === 'string', kind === null || typeof rejection === 'string', `${text}: a sentence alone unless a kind came`);
  }
});

test('each event key subscribes its event and hands over the payload only', async () => {
  const { bridge, fire, handlers } = await insideApp();
  for (const [key, name] of Object.entries(EVENTS)) {
    const got = [];
    const unlisten = await bridge.events[key]((p) => got.push(p));
    fire(name, { from: name });
    assert.deepEqual(got, [{ from: name }], key);
    unlisten();
    fire(name, { from: name });
    assert.equal(got.length, 1, `${key}: unlisten stops delivery`);
    assert.equal(handlers.get(name).length, 0);
  }
});

test("a job's error event hands over its kind as a command's refusal does", async () => {
  const { fire } = await insideApp();
  // One bundle, so the kind's class is the bridge's own.
  const { events, ...errors } = await load(`export { events } from './bridge'; export { errorKind, errorText } from './lib/errors';`);
  const cases = [
    // [the event's payload] → [the sentence, its kind]
    [{ error: 'DustPail is already cleaning, stopping or undoing something.', kind: 'busy' }, 'DustPail is already cleaning, stopping or undoing something.', 'busy'],
    [{ error: 'Something went wrong. Nothing more was changed.', kind: 'fault' }, 'Something went wrong. Nothing more was changed.', 'fault'],
    [{ error: 'Cancelled. Nothing was deleted.', kind: 'cancelled' }, 'Cancelled. Nothing was deleted.', 'cancelled'],
    // A sentence alone is never read for a kind.
    ['Something went wrong. Nothing more was changed.', 'Something went wrong. Nothing more was changed.', null],
  ];
  for (const key of ['scanError', 'leaksError', 'cleanError', 'undoError', 'cachesError']) {
    for (const [payload, text, kind] of cases) {
      const got = [];
      const unlisten = await events[key]((p) => got.push(p));
      fire(EVENTS[key], payload);
      unlisten();
      assert.equal(got.length, 1, key);
      assert.equal(errors.errorText(got[0]), text, `${key}: ${text}`);
      assert.equal(errors.errorKind(got[0]), kind, `${key}: ${text}`);
    }
  }
});

test('outside the app every function rejects with one sentence, and events never come', async () => {
  globalThis.window = {};
  const { api, events, inApp } = await load(`export * from './bridge';`);
  assert.equal(inApp, false);
  for (const [fn, , args] of API) {
    await assert.rejects(api[fn](...args), (e) => e === OUTSIDE, fn);
  }
  for (const key of Object.keys(EVENTS)) {
    const unlisten = await events[key](() => assert.fail('no event arrives outside the app'));
    assert.equal(typeof unlisten, 'function');
    unlisten();
  }
});

test('the in-app test is made once, when the script loads', async () => {
  globalThis.window = {};
  const { api } = await load(`export * from './bridge';`);
  // The object appearing later does not turn a plain page into the app.
  globalThis.window.__DUSTPAIL_INTERNALS__ = { invoke: async () => 'sent' };
  await assert.rejects(api.appInfo(), (e) => e === OUTSIDE);
});
