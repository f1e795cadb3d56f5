/*
 * Builds fixed sample records whose values sit at the edges of their types and whose parts refer
 * to one another. The report embeds the sample finding and process, and its summary is written by
 * hand, so a change to a record must be carried into the totals.
 */
#include "tests/support/records.h"

#include <gtest/gtest.h>

namespace dustpail::testing {

using namespace dustpail::model;

Finding full_finding() {
  Finding f;
  f.id = "00112233445566aa";
  f.detector = "regenerable_dir";
  f.tier = Tier::Regenerable;
  f.bytes = 4096;
  f.apparent_bytes = 8192;
  f.label = "node_modules";
  f.path = "/home/a/code/app/node_modules";
  f.restore_command = "npm install";
  f.clean_command = "rm -rf node_modules";
  f.note = "dependencies";
  f.dir_mtime = -5;
  f.branch = "main";
  f.cleaner = "npm";
  return f;
}

Process full_process() {
  Process p;
  // The largest 32-bit unsigned value; a signed 32-bit field on the way would turn it into -1. The
  // port 65535 and the 64-bit `rss_bytes` below are at their limits in the same way.
  p.pid = 4294967295u;
  p.ppid = 1;
  p.kind = ProcessKind::McpServer;
  p.name = "vite";
  p.command = "node vite --token=<redacted>";
  p.ports = {5173, 65535};
  p.cwd = "/home/a/code/app";
  p.project_id = "aaaaaaaaaaaaaaaa";
  p.project_name = "app";
  p.uptime_secs = 3600;
  p.rss_bytes = 18446744073709551615u;
  p.zombie = true;
  p.reason = "its project has been quiet for 3 days";
  p.started = "Mon Jan  1 09:00:00 2024";
  p.label = "Vite";
  p.started_by = "Claude Code";
  p.session = 77;
  return p;
}

ScanReport full_report() {
  ScanReport r;
  r.version = 1;
  r.scanned_at = time::from_unix(1714555800, 250'000'000);  // 2024-05-01T09:30:00.250Z
  r.duration_ms = 1234;
  r.roots = {"/home/a/code", "/Volumes/Backup/code"};
  r.machine = {500'000'000'000, 123'456'789};

  Project dead;
  dead.id = "aaaaaaaaaaaaaaaa";
  // Quotes, a backslash, a tab and a bare control character all have to be escaped in JSON; the
  // tombstone's text adds the other short escapes.
  dead.name = "app \"quoted\" \\ tab\t\x01";
  dead.path = "/home/a/code/app";
  dead.kind = {"node", "git"};
  dead.state = State::Dead;
  dead.born_at = time::from_unix(1600000000, 123'456'000);
  dead.last_activity_at = time::from_unix(1700000000, 7);
  dead.last_commit_at = time::from_unix(1700000000);
  dead.last_subject = "Fix the build";
  dead.commit_count = 4294967295u;
  dead.flags = {true, true, 3, true, true, false, true};
  dead.package_manager = "pnpm";
  dead.tombstone = Tombstone{"abandoned", "Here lies app.\b\f\n\r", -2};
  dead.twin_group_id = "twin0001";
  dead.total_bytes = 10'000;
  dead.reclaimable_bytes = 4096;
  dead.findings = {full_finding()};
  dead.weekly = {0, 65535, 3};

  Project bare;
  bare.id = "bbbbbbbbbbbbbbbb";
  // Characters of more than one byte in UTF-8, and a slash, which JSON may leave unescaped.
  bare.name = "élan/ü";
  bare.path = "/home/a/code/élan";
  bare.state = State::Alive;
  bare.last_activity_at = time::from_unix(1714550000);

  r.projects = {dead, bare};
  r.twin_groups = {TwinGroup{"twin0001", {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}, "bbbbbbbbbbbbbbbb", "name"}};

  Finding cache;
  cache.id = "cccccccccccccccc";
  cache.detector = "pm_cache";
  cache.tier = Tier::Redownloadable;
  cache.bytes = 77;
  cache.label = "npm cache";
  r.global_findings = {cache};

  r.processes = {full_process()};

  r.summary.projects = 2;
  r.summary.alive = 1;
  r.summary.dead = 1;
  r.summary.twin_groups = 1;
  r.summary.zombie_processes = 1;
  r.summary.reclaimable_dead_bytes = 4096;
  // The dead project's 4096 bytes plus the npm cache's 77 make 4173; the list below splits the
  // same sum by tier.
  r.summary.reclaimable_bytes = 4173;
  r.summary.reclaimable_by_tier = {4096, 77};
  r.summary.hoarder = {42, "Collector"};
  return r;
}

const Project& named(const ScanReport& r, std::string_view name) {
  for (const auto& p : r.projects) {
    if (p.name == name) return p;
  }
  ADD_FAILURE() << "no project named " << name;
  // ADD_FAILURE doesn't leave the function, so a reference must still be returned; a static object
  // outlives the call. A found project, by contrast, lives only as long as the report.
  static const Project none;
  return none;
}

}  // namespace dustpail::testing
