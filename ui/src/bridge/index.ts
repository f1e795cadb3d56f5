// The interface's only way to the rest of the program: the API table (one function
// per command, building its argument object and naming its answer's type) and the
// event table (one subscription per event; a job's three events come from `job`).
// Nothing else names a command or an event. Outside the app every command rejects
// with one sentence and no event ever arrives.
import { inApp, OUTSIDE_APP } from './internals';
import { errorText, fromBridge } from '../lib/errors';
import type {
  AgentReport,
  AgentUndoPreview,
  AiWeek,
  BackupDone,
  BackupPreview,
  GuardStatus,
  LeaksProgress,
  CacheOutcome,
  CachePreview,
  CachesDone,
  AppInfo,
  CleanEvent,
  CleanOutcome,
  CleanPreview,
  Disk,
  EmojiBook,
  EmojiHit,
  ExpansionStatus,
  RunningApp,
  Inserted,
  HistoryEntry,
  InstructionsPreview,
  LeakReport,
  Library,
  Memory,
  Pack,
  PackPreview,
  PackResult,
  PendingUpdate,
  Process,
  ProjectFolder,
  ReviewChoice,
  ReviewView,
  ScanProgress,
  RulesPreview,
  ScanReport,
  Settings,
  Snippet,
  SnippetExport,
  TrashPreview,
  SpeedView,
  StopPreview,
  StopResult,
  UndoOutcome,
  SharePreview,
  SuggestItems,
  UndoPreview,
} from '../lib/types';

export { inApp, OUTSIDE_APP } from './internals';

type Args = Record<string, unknown>;
type Unlisten = () => void;

// The command and event modules load on first use, each in a chunk of its own; a
// failed load is tried again on the next use.
function lazy<M>(load: () => Promise<M>): () => Promise<M> {
  let loading: Promise<M> | undefined;
  return () =>
    (loading ??= load().catch((e: unknown) => {
      loading = undefined;
      throw errorText(e); // a rejection is always the plain sentence
    }));
}

const commandModule = lazy(() => import('./core'));
const eventModule = lazy(() => import('./event'));

export function send<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  if (!inApp) return Promise.reject(OUTSIDE_APP);
  // A refusal the app names keeps its kind (`errorKind`); any other failure is its sentence.
  return commandModule().then((m) =>
    (m.invoke(cmd, args) as Promise<T>).catch((e: unknown) => {
      throw fromBridge(e);
    }),
  );
}

export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  if (!inApp) return Promise.resolve(() => {});
  return eventModule().then((m) => m.listen(event, handler as (payload: unknown) => void));
}

// Moves the main window with the mouse; the drag strip calls it on a primary press.
export function startDragging(): Promise<void> {
  if (!inApp) return Promise.reject(OUTSIDE_APP);
  return commandModule().then((m) => m.startDragging());
}

type Id = string;

export const api = {
  // Report, scanning and folders
  report: () => send<ScanReport | null>('report_get'),
  // The report as saved, at once: no cache carries `cannot_clear` (no tool was asked).
  savedReport: () => send<ScanReport | null>('report_get', { saved: true }),
  disk: () => send<Disk | null>('disk'),
  scan: () => send<null>('scan_start'),
  onboardFolders: () => send<ProjectFolder[]>('onboard_folders'),
  pickFolder: () => send<string | null>('pick_folder'),
  reveal: (path: string) => send<null>('reveal', { path }),
  revealData: () => send('reveal_data'),
  searchCode: (query: string) => send('search_code', { query }),
  running: () => send<Process[]>('running'),
  protectedList: () => send<string[]>('protected_list'),
  protect: (path: string, on: boolean) => send<null>('protect_set', { path, on }),
  // Cleaning and its history
  cleanPreview: (names: string[], worktrees: boolean, sleeping: boolean = false) =>
    send<CleanPreview>('clean_preview', { names, worktrees, sleeping }),
  cleanRun: (token: string) => send<null>('clean_run', { token }),
  history: () => send<HistoryEntry[]>('history'),
  undoPreview: (run: string | null = null) => send<UndoPreview>('undo_preview', { run }),
  undoRun: (token: string) => send<null>('undo_run', { token }),
  // Caches and processes
  cachesPreview: (ids: Id[]) => send<CachePreview>('caches_preview', { ids }),
  cachesRun: (token: string) => send<null>('caches_run', { token }),
  stopPreview: (targets: string[]) => send<StopPreview>('stop_preview', { targets }),
  stopRun: (token: string) => send<StopResult[]>('stop_run', { token }),
  openPort: (port: number) => send<null>('open_port', { port }),
  // Weekly review and speed
  review: () => send<ReviewView>('review_get'),
  reviewDecide: (path: string, choice: ReviewChoice, snoozeDays: number | null = null) =>
    send<ReviewView>('review_decide', { path, choice, snoozeDays }),
  reviewDone: (path: string) => send<ReviewView>('review_done', { path }),
  speed: () => send<SpeedView>('speed_get'),
  memory: () => send<Memory | null>('memory_get'),
  speedOllamaUnload: (name: string) => send<string>('speed_ollama_unload', { name }),
  speedTmSkip: () => send<string>('speed_tm_skip'),
  speedTmUndo: () => send<string>('speed_tm_undo'),
  openDocker: () => send<null>('open_docker'),
  openSpotlightSettings: () => send<null>('open_spotlight_settings'),
  // Repository safety
  leaks: () => send<LeakReport | null>('leaks_get'),
  leaksCheck: () => send('leaks_check'),
  leaksPrompt: (path: string) => send<string>('leaks_prompt', { path }),
  openKeyPage: (url: string) => send('open_key_page', { url }),
  guard: () => send<GuardStatus>('guard_status'),
  guardSet: (on: boolean) => send<GuardStatus>('guard_set', { on }),
  backupPreview: (path: string) => send<BackupPreview>('backup_preview', { path }),
  backupRun: (token: string) => send<BackupDone>('backup_run', { token }),
  openGithub: (url: string) => send('open_github', { url }),
  agentUndoPreview: (path: string, minutes: number) => send<AgentUndoPreview>('agent_undo_preview', { path, minutes }),
  agentUndoRun: (token: string) => send<string>('agent_undo_run', { token }),
  agentUndoRestore: (path: string) => send<string>('agent_undo_restore', { path }),
  agentUndoLast: (path: string) => send('agent_undo_last', { path }),
  // AI week and share cards
  aiWeek: () => send<AiWeek>('ai_week'),
  aiWeekLayouts: () => send<string[]>('ai_week_layouts'),
  sharePreview: (layout: string, hideNames: boolean) => send<SharePreview>('share_preview', { layout, hideNames }),
  shareSave: (layout: string, hideNames: boolean) => send<string>('share_save', { layout, hideNames }),
  shareCopy: (layout: string, hideNames: boolean) => send<null>('share_copy', { layout, hideNames }),
  sharePost: (layout: string, hideNames: boolean) => send<null>('share_post', { layout, hideNames }),
  // Agents
  agents: (fresh: boolean = false) => send<AgentReport>('agents_get', { fresh }),
  agentsTrashPreview: (ids: Id[]) => send<TrashPreview>('agents_trash_preview', { ids }),
  agentsTrashRun: (token: string) => send<string>('agents_trash_run', { token }),
  instructionsPreview: (path: string) => send<InstructionsPreview>('instructions_preview', { path }),
  instructionsWrite: (token: string) => send<string>('instructions_write', { token }),
  rulesPreview: (project: string, target: string, triggers: string[]) =>
    send<RulesPreview>('rules_preview', { project, target, triggers }),
  rulesWrite: (token: string) => send<string>('rules_write', { token }),
  // Snippets, emoji and the picker
  snippets: () => send<Library>('snippets_get'),
  saveSnippets: (library: Library) => send<Library>('snippets_save', { library }),
  snippetUsed: (trigger: string) => send<Library>('snippets_used', { trigger }),
  exportSnippets: () => send<SnippetExport>('snippets_export'),
  snippetsFind: (query: string) => send<Snippet[]>('snippets_find', { query }),
  emojiSearch: (query: string) => send<EmojiHit[]>('emoji_search', { query }),
  emojiAll: () => send<EmojiBook>('emoji_all'),
  packsBuiltin: () => send<Pack[]>('packs_builtin'),
  packAdd: (name: string) => send<PackResult>('pack_add', { name }),
  packImport: () => send<PackPreview | null>('pack_import'),
  packImportApply: (token: string) => send<PackResult>('pack_import_apply', { token }),
  packExport: (triggers: string[], name: string) => send<string | null>('pack_export', { triggers, name }),
  expansionStatus: () => send<ExpansionStatus>('expansion_status'),
  expansionSet: (on: boolean) => send<ExpansionStatus>('expansion_set', { on }),
  openAccessibility: () => send('open_accessibility_settings'),
  runningApps: () => send<RunningApp[]>('running_apps'),
  pickerInsert: (kind: string, value: string) => send<Inserted>('picker_insert', { kind, value }),
  pickerClose: () => send<null>('picker_close'),
  pickerPrefix: () => send<string>('picker_prefix'),
  // Settings, application and opening things
  settings: () => send<Settings>('settings_get'),
  saveSettings: (patch: object) => send<Settings>('settings_save', { patch }),
  resetSettings: () => send('settings_reset'),
  loginItem: () => send('login_item_get'),
  setLoginItem: (on: boolean) => send('login_item_set', { on }),
  appInfo: () => send<AppInfo | null>('app_info'),
  digestNow: () => send('digest_now'),
  updateCheck: () => send('update_check'),
  updateInstall: () => send('update_install'),
  updatePending: () => send<PendingUpdate | null>('update_pending'),
  openRoom: (room: string) => send('open_room', { room }),
  openProject: (path: string, editor: string) => send<null>('open_project', { path, with: editor }),
  openCode: (path: string, file: string, line: number, editor: string) =>
    send('open_code', { path, file, line, with: editor }),
};

export type Listener<T> = (handler: (payload: T) => void) => Promise<Unlisten>;
const on =
  <T = unknown>(event: string): Listener<T> =>
  (handler) =>
    subscribe<T>(event, handler);

// The events every job of kind K sends: "K://progress" while it runs, then one of
// "K://done" (with its outcome) or "K://error" (the sentence, or `{error, kind}` as a
// command's reply has them; handed on as a command's rejection is, see `errorKind`). A job
// that asks the person first (a preview's run) sends "K://confirmed" once they said yes.
export interface JobEvents<P, D> {
  confirmed: Listener<null>;
  progress: Listener<P>;
  done: Listener<D>;
  error: Listener<unknown>;
}

function job<P = unknown, D = unknown>(kind: string): JobEvents<P, D> {
  return {
    confirmed: on<null>(`${kind}://confirmed`),
    progress: on<P>(`${kind}://progress`),
    done: on<D>(`${kind}://done`),
    error: (handler) => subscribe<unknown>(`${kind}://error`, (failure) => handler(fromBridge(failure))),
  };
}

export const jobs = {
  scan: job<ScanProgress, null>('scan'),
  leaks: job<LeaksProgress, LeakReport>('leaks'),
  clean: job<CleanEvent, CleanOutcome>('clean'),
  undo: job<UndoOutcome, unknown>('undo'),
  caches: job<CacheOutcome, CachesDone>('caches'),
};

export const events = {
  scanProgress: jobs.scan.progress,
  scanDone: jobs.scan.done,
  scanError: jobs.scan.error,
  leaksProgress: jobs.leaks.progress,
  leaksDone: jobs.leaks.done,
  leaksError: jobs.leaks.error,
  cleanConfirmed: jobs.clean.confirmed,
  cleanProgress: jobs.clean.progress,
  cleanDone: jobs.clean.done,
  cleanError: jobs.clean.error,
  undoConfirmed: jobs.undo.confirmed,
  undoProgress: jobs.undo.progress,
  undoDone: jobs.undo.done,
  undoError: jobs.undo.error,
  cachesConfirmed: jobs.caches.confirmed,
  cachesStarted: on<string>('caches://started'),
  cachesProgress: jobs.caches.progress,
  cachesDone: jobs.caches.done,
  cachesError: jobs.caches.error,
  updateAvailable: on<PendingUpdate | null>('update://available'),
  room: on<string>('app://room'),
  suggest: on<SuggestItems | null>('suggest://items'),
  pickerOpen: on<null>('picker://open'),
  toastEvent: on<string>('app://toast'),
};
