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
}

// Answer of the `disk` command.
export interface Disk {
  total: number;
  free: number;
}

// ---- Answers of commands and payloads of events ----

// The answers of `review_get`, `leaks_get` and `settings_get` as the app sends them;
// the screens that draw them know their fields.
export type ReviewView = {
  queue: ScanReport['projects'];
  week: { streak?: number; [key: string]: unknown };
  on_list: Array<{ name: string; path: string; [key: string]: unknown }>;
};

export interface LeakFinding {
  file: string;
  kind: string;
  severity: 'high' | 'low';
  in_current_files: boolean;
}

export interface LeakProject {
  name: string;
  path: string;
  public: boolean | null;
  findings: LeakFinding[];
  [key: string]: unknown;
}

export interface LeakReport {
  projects: LeakProject[];
  [key: string]: unknown;
}

export type Settings = Record<string, unknown> & { roots: string[]; snippet_prefix?: string; picker_shortcut?: string };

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
  freed: number;
  done: number;
  skipped: Triple[];
  failed: Triple[];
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
  failed: number;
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

// `ai_week`: the fields the interface reads so far.
export interface AiWeek {
  active_minutes?: number;
  [key: string]: unknown;
}

// `app_info`.
export interface AppInfo {
  version?: string;
  [key: string]: unknown;
}
