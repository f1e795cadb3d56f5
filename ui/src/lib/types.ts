// The records the interface reads, as the app sends them (snake_case fields).

export type State = 'alive' | 'dormant' | 'dead';
export type Tier = 'regenerable' | 'redownloadable' | 'precious';
export type ProcessKind = 'dev_server' | 'mcp_server' | 'headless_browser' | 'model_server' | 'docker';

export interface Finding {
  id: string;
  detector: string;
  tier: Tier;
  bytes: number;
  apparent_bytes?: number;
  label: string;
  path: string | null;
  restore_command: string | null;
  clean_command: string | null;
  note?: string;
  dir_mtime?: number;
  branch?: string;
  cleaner?: string;
  cannot_clear?: string; // why its tool can't clear it now, as the caches preview would say
}

export interface Process {
  pid: number;
  ppid: number;
  kind: ProcessKind;
  name: string;
  command: string;
  ports: number[];
  cwd: string | null;
  project_id: string | null;
  project_name: string | null;
  uptime_secs: number;
  rss_bytes: number;
  zombie: boolean;
  reason: string | null;
  started?: string;
  label?: string;
  started_by?: string;
  session?: number;
}

export interface Flags {
  git: boolean;
  dirty: boolean;
  dirty_files: number;
  unpushed: boolean;
  has_remote: boolean;
  running: boolean;
  linked_worktree: boolean;
  // Git couldn't read the repository: its commits, last work and what is pushed are unknown
  // (absent in reports of earlier versions: known).
  git_unknown?: boolean;
}

export interface Tombstone {
  cause: string;
  epitaph: string;
  lifespan_days: number;
}

export interface Project {
  id: string;
  name: string;
  path: string;
  kind: string[];
  state: State;
  born_at?: string | null;
  last_activity_at: string;
  last_commit_at?: string | null;
  last_subject?: string | null;
  commit_count: number;
  flags: Flags;
  package_manager?: string | null;
  tombstone?: Tombstone | null;
  twin_group_id?: string | null;
  total_bytes: number;
  reclaimable_bytes: number;
  findings: Finding[];
  weekly?: number[];
}

export interface TwinGroup {
  id: string;
  project_ids: string[];
  keeper_id: string;
  signal: string;
}

export interface Machine {
  disk_total_bytes: number;
  disk_free_bytes: number;
}

export interface Summary {
  projects: number;
  alive: number;
  dormant: number;
  dead: number;
  twin_groups: number;
  zombie_processes: number;
  reclaimable_dead_bytes: number;
  reclaimable_bytes: number;
  reclaimable_by_tier: { regenerable: number; redownloadable: number };
  hoarder: { score: number; label: string };
}

export interface ScanReport {
  version: number;
  scanned_at: string;
  duration_ms: number;
  roots: string[];
  machine: Machine;
  summary: Summary;
  projects: Project[];
  twin_groups: TwinGroup[];
  global_findings: Finding[];
  processes: Process[];
  notices?: string[]; // how the scan was made, for the person (settings that stood in)
}

// Answer of the `disk` command.
export interface Disk {
  total: number;
  free: number;
}

// ---- Snippets, emoji and the picker ----

// What `picker_insert` did: typed into the app, or a text to copy.
export interface Inserted {
  how: 'typed' | 'copy';
  text: string | null;
}

// "suggest://items": the suggestions at the caret and the chosen row's index. `kind` says
// whether the list is new ("show") or only its choice moved ("update"); the view draws both alike.
export interface SuggestItems {
  kind: 'show' | 'update';
  items: { label: string; detail: string }[];
  sel: number;
}

// ---- Answers of commands and payloads of events ----

// The answers of `review_get`, `leaks_get` and `settings_get` as the app sends them;
// the screens that draw them know their fields.
export interface ReviewWeek {
  week: number;
  reviewed: number;
  finish: string[];
  cleaned: string[];
  snoozed: number;
  bytes?: number;
  freed?: number;
  streak: number;
}

export interface ReviewDecision {
  path: string;
  name: string;
  choice: ReviewChoice;
  at: string;
  until?: string | null;
  bytes?: number;
}

export type ReviewChoice = 'finish' | 'snooze' | 'clean' | 'skip';

export type ReviewView = {
  queue: ScanReport['projects'];
  week: ReviewWeek;
  on_list: ReviewDecision[];
  notice?: string; // `review_get`: the saved review couldn't be read whole and an empty one stands in
};

export interface LeakFinding {
  file: string;
  kind: string;
  severity: 'high' | 'low';
  in_current_files: boolean;
}

export interface LeakRemote {
  host: string;
  owner: string | null;
  repo: string | null;
}

export interface LeakProject {
  name: string;
  path: string;
  findings: LeakFinding[];
  remote: LeakRemote | null;
  public: boolean | null;
  pushed: boolean;
}

// Paths map to signatures of what was read, so the next check reads only what changed.
export interface LeakReport {
  at: string;
  checked: number;
  projects: LeakProject[];
  skipped: [string, string][];
  sigs: Record<string, string>;
  reused: number;
  too_big: Record<string, string>;
  stat_sigs: Record<string, string>;
}

// The payload of "leaks://progress".
export interface LeaksProgress {
  done: number;
  total: number;
  name: string;
}

// `guard_status` and `guard_set`: the commit guard now.
export interface GuardStatus {
  on: boolean;
  other: string | null;
  blocked: number;
  last: [string, string, string] | null;
  damaged: boolean;
}

// `backup_preview`: the token (null when blocked) and the preview.
export type BackupBlocked =
  | { kind: 'no_gh' }
  | { kind: 'not_logged_in' }
  | { kind: 'secrets'; files: string[] }
  | { kind: 'other'; reason: string };

export interface BackupPreview {
  token: string | null;
  project: string;
  path: string;
  repo: string;
  branch: string;
  commits: number;
  uncommitted: number;
  blocked: BackupBlocked | null;
}

export interface BackupDone {
  url: string;
  repo: string;
}

// `agent_undo_preview`: the token (null when blocked) and the plan.
export interface AgentUndoCommit {
  sha: string;
  subject: string;
  at: number;
}

export interface AgentUndoPlan {
  path: string;
  branch: string;
  head: string;
  changes: string[];
  change_count: number;
  commits: AgentUndoCommit[];
  base: string | null;
  commits_note: string | null;
  pushed: boolean;
  blocked: string | null;
}

export interface AgentUndoPreview {
  token: string | null;
  plan: AgentUndoPlan;
}

// `notice`: while defaults stand in for settings that can't be read, the sentence that says so.
export type Settings = Record<string, unknown> & { roots: string[]; snippet_prefix?: string; picker_shortcut?: string; notice?: string };

// The payload of "scan://progress".
export interface ScanProgress {
  done: number;
  total: number;
  name: string;
  bytes: number;
}

// The clean preview (`clean_preview`), each "clean://progress" and the "clean://done" outcome.
export interface PreviewFolder {
  label: string;
  kind: string;
  bytes: number;
  restore: string | null;
}

export interface CleanPreviewProject {
  name: string;
  path: string;
  bytes: number;
  worktrees: number;
  folders: PreviewFolder[];
  warning?: string | null;
}

export interface CleanPreview {
  token: string | null;
  bytes: number;
  folders: number;
  worktrees: number;
  projects: CleanPreviewProject[];
  comes_back: Array<[string, number]>;
  skipped: Array<[string, string]>;
  held_worktrees: Array<[string, string]>;
  recent_worktrees: number;
  scanned_at: string; // the scan the preview was made from
  no_undo: number; // folders whose restore Undo can't run now; their projects' warnings say why
}

export interface CleanEvent {
  kind: 'done' | 'skipped' | 'failed';
  project: string;
  label: string;
  bytes: number;
  reason: string | null;
}

export type Triple = [project: string, label: string, reason: string];

export interface CleanOutcome {
  run: string; // the history's id of this clean
  freed: number;
  done: number;
  skipped: Triple[];
  failed: Triple[];
  no_undo: number; // removed folders whose restore Undo can't run now
  undo_gaps: string[]; // why, once each
  scan_warning?: string; // the saved scan couldn't be updated and still lists what went
}

// A past clean or cache clearing (`history`), the undo preview (`undo_preview`) and each
// "undo://progress".
export interface HistoryEntry {
  kind: string; // "caches" for a cache clearing, anything else a clean
  run: string;
  names: string[];
  more: number;
  when: string;
  folders: number;
  worktrees: number;
  bytes: number;
  undone: boolean;
}

export interface UndoStep {
  project: string;
  command: string;
  dir: string;
  blocked: string | null; // why it can't run now (it would fail before starting anything)
}

export interface UndoPreview {
  token: string | null;
  run?: string | null;
  steps: UndoStep[];
  rebuild_on_their_own: number;
}

export interface UndoOutcome {
  project: string;
  command: string;
  ok: boolean;
  detail: string | null;
}

// `memory_get`, and the speed report's memory.
export interface Memory {
  total_bytes: number;
  level: 'ok' | 'tight' | 'short';
  free_percent: number;
  swap_used_bytes: number;
}

// Something holding memory or disk: an app, a loaded model.
export interface Use {
  name: string;
  bytes: number;
}

// `speed_get`.
export interface SpeedView {
  memory: Memory;
  apps: Use[];
  docker: { running: boolean; limit_bytes: number; vm_bytes: number } | null;
  ollama: Use[];
  spotlight: boolean; // the system has Spotlight (its row is hidden without it)
  spotlight_busy: boolean;
  time_machine: boolean;
  tm_folders: number;
  tm_bytes: number;
  tm_skipped: number;
  leftovers: number;
  leftover_bytes: number;
}

// `caches_preview`, and the caches job's events.
export interface CacheSim {
  udid: string;
  name: string;
  runtime: string;
  why: string;
}
export interface CacheJob {
  id: string;
  label: string;
  keeps: string;
  shown: string;
  path: string | null;
  bytes: number;
  sims?: CacheSim[];
}
export interface CachePreview {
  token: string | null;
  jobs: CacheJob[];
  skipped: [string, string][];
  bytes: number;
}
export interface CacheOutcome {
  id: string;
  label: string;
  ok: boolean;
  freed: number | null;
  detail: string;
}
export interface CachesDone {
  freed: number;
  tools: number; // the tools that ran
  failed: number; // those that didn't finish
  left: number; // those that finished but left their cache as it was
  scan_warning?: string; // the saved scan couldn't be updated and still counts what was cleared
}

// `stop_preview` and `stop_run`.
export interface StopPreview {
  token: string | null;
  targets: Process[];
  unmatched: string[];
}
export interface StopResult {
  pid: number;
  name: string;
  ok: boolean;
  detail: string;
}

// The update the app found: the payload of "update://available" and `update_pending`.
export interface PendingUpdate {
  version: string;
  notes: string | null;
}

// One suggested folder, as `onboard_folders` answers it.
export interface ProjectFolder {
  path: string;
  label: string;
  projects: number;
}

// `ai_week`.
export interface AiWeekDay {
  date: string;
  label: string;
  minutes: number;
  prompts: number;
}

export interface AiWeekProject {
  name: string;
  minutes: number;
  prompts: number;
}

export interface AiWeek {
  start: string;
  end: string;
  active_minutes: number;
  agent_minutes: number;
  prev_active_minutes: number;
  days: AiWeekDay[];
  hours: number[]; // 24 minute counts, midnight first
  prompts: number;
  sessions: number;
  files_touched: number;
  output_tokens: number;
  total_tokens: number;
  models: [string, number][]; // model, replies; most used first
  tools: [string, number][]; // agent, minutes
  projects: AiWeekProject[];
  busiest_day: [string, number] | null;
  peak_hour: number | null;
  late_night_minutes: number;
  streak_days: number;
  first_at: string | null; // the week's first and last activity, local time
  last_at: string | null;
  verdict: string;
  verdict_line: string;
  partial: boolean;
  elapsed_ms: number; // how long reading the logs took
}

// `share_preview`: the card as Base64 PNG, its caption and its count.
export interface SharePreview {
  png: string;
  text: string;
  dead: number;
}

// `app_info`.
export interface AppInfo {
  version: string;
  data: string; // the state folder, "~" for the home folder
  updates: boolean; // the build checks for and installs updates itself
  home: string; // the home folder ("" when unknown)
  editors?: string[]; // the apps a project opens in that are installed ("cursor", "vscode", "terminal")
}

// `agents_get`: the AI apps' MCP servers, the data they keep, and the active projects
// without instructions for agents.
export interface McpServer {
  app: string;
  via: string; // where it is configured
  name: string;
  kind: string; // "remote" for an online server
  running: boolean;
  what: string; // the command or address
  flags: string[]; // sentences worth a look
}

export interface AgentData {
  id: string;
  label: string;
  what: string;
  bytes: number;
  movable_bytes: number;
  movable_count: number;
  note: string;
}

export interface AgentReport {
  servers: McpServer[];
  data: AgentData[];
  no_instructions: [string, string][]; // (name, path)
  active_projects: number;
}

// `agents_trash_preview`.
export interface TrashPreview {
  token: string | null;
  count: number;
  bytes: number;
}

// `instructions_preview`.
export interface InstructionsPreview {
  token: string | null;
  content: string;
}

// The snippet library (`snippets_get`, saved whole by `snippets_save`).
export type SnippetKind = 'prompt' | 'emoji';

export interface Snippet {
  trigger: string; // ";" or ":" and the name
  text: string;
  kind: SnippetKind;
  uses: number;
  group?: string; // the folder
}

export interface Library {
  version: number;
  snippets: Snippet[];
  notice?: string; // `snippets_get`: the starter set stands in for a library that couldn't be read
}

// `packs_builtin`, and the pack of a pack file.
export interface Pack {
  name: string;
  description: string;
  snippets: Snippet[];
}

// `pack_import`: a pack file read, before it is added.
export interface PackPreview {
  token: string;
  pack: Pack;
  kept: string[]; // triggers whose names the library already uses
}

// `pack_add` and `pack_import_apply`.
export interface PackResult {
  library: Library;
  added: string[];
  kept: string[];
}

// `snippets_export`: the prompts written as Claude Code commands.
export interface SnippetExport {
  folder: string;
  written: string[];
  removed: string[];
  skipped: [string, string][]; // (name, reason)
}

// `rules_preview`.
export interface RulesPreview {
  token: string | null;
  file: string;
  exists: boolean;
  block: string;
}

// One emoji of `emoji_all` or `emoji_search`.
export interface EmojiHit {
  emoji: string;
  label: string;
  code: string;
  group?: string; // in the full listing only
}

export interface EmojiBook {
  popular: EmojiHit[];
  all: EmojiHit[];
}

// `running_apps`: an app with a window open, by the name its windows go by (their class) and
// its executable's file name.
export interface RunningApp {
  name: string;
  exe: string;
}

// `expansion_status` and `expansion_set`.
export interface ExpansionStatus {
  enabled: boolean;
  trusted: boolean; // the system lets it watch keys
  running: boolean;
  error: string | null;
}
