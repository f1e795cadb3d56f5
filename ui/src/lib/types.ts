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
