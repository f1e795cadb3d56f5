// Scan records for unit tests, with the fields the app writes and small overrides.
let serial = 0;

export function finding(fields = {}) {
  serial += 1;
  return {
    id: `f${serial}`,
    detector: 'regenerable_dir',
    tier: 'regenerable',
    bytes: 0,
    label: 'node_modules',
    path: null,
    restore_command: null,
    clean_command: null,
    ...fields,
  };
}

export function project(fields = {}) {
  serial += 1;
  const { flags, ...rest } = fields;
  return {
    id: `p${serial}`,
    name: `project-${serial}`,
    path: `/Users/ada/code/project-${serial}`,
    kind: ['node'],
    state: 'alive',
    last_activity_at: '2025-06-01T00:00:00Z',
    commit_count: 3,
    flags: { git: true, dirty: false, dirty_files: 0, unpushed: false, has_remote: true, running: false, linked_worktree: false, ...flags },
    total_bytes: 0,
    reclaimable_bytes: 0,
    findings: [],
    ...rest,
  };
}

export function report(fields = {}) {
  return {
    version: 1,
    scanned_at: '2025-06-15T12:00:00Z',
    duration_ms: 10,
    roots: ['/Users/ada/code'],
    machine: { disk_total_bytes: 0, disk_free_bytes: 0 },
    summary: {},
    projects: [],
    twin_groups: [],
    global_findings: [],
    processes: [],
    ...fields,
  };
}

export function proc(fields = {}) {
  serial += 1;
  return {
    pid: 1000 + serial,
    ppid: 1,
    kind: 'dev_server',
    name: 'node',
    command: 'node server.js',
    ports: [],
    cwd: null,
    project_id: null,
    project_name: null,
    uptime_secs: 60,
    rss_bytes: 0,
    zombie: false,
    reason: null,
    ...fields,
  };
}

export const MB = 1_000_000;
export const GB = 1_000_000_000;
