/*
 * Converts scan records to JSON objects and back. Each `to_json` builds one object and calls the
 * writers of the records nested in it; the matching `..._from_json` pulls the same keys through
 * `json::Fields` and ends in `done`, which gives either the record or its first fault.
 * Enumerations pass through name tables shared by both directions. `report_text` and
 * `report_from_text` join these to the JSON text, so a key or name changed on one side must change
 * on the other.
 */
#include "core/base/model.h"

#include <array>
#include <utility>

namespace dustpail::model {
namespace {

// One table serves writing and reading, so each name is spelled once. Both searches are linear,
// which suits a handful of entries.
template <class E, std::size_t N>
using Names = std::array<std::pair<E, std::string_view>, N>;

// These texts are what stands in the JSON, so changing one makes reports written with the old text
// unreadable. The first entry is also what `name_of` falls back to.
constexpr Names<State, 3> kStates{{{State::Alive, "alive"}, {State::Dormant, "dormant"}, {State::Dead, "dead"}}};

constexpr Names<Tier, 3> kTiers{
    {{Tier::Regenerable, "regenerable"}, {Tier::Redownloadable, "redownloadable"}, {Tier::Precious, "precious"}}};

constexpr Names<ProcessKind, 5> kKinds{{{ProcessKind::DevServer, "dev_server"},
                                        {ProcessKind::McpServer, "mcp_server"},
                                        {ProcessKind::HeadlessBrowser, "headless_browser"},
                                        {ProcessKind::ModelServer, "model_server"},
                                        {ProcessKind::Docker, "docker"}}};

// A value with no row gets the first row's name, for instance "alive" for a state. A new
// enumerator therefore needs its row in the table.
template <class E, std::size_t N>
std::string_view name_of(const Names<E, N>& names, E value) {
  for (const auto& [e, text] : names) {
    if (e == value) return text;
  }
  return names[0].second;
}

// The match is exact, case included: "dead" is found, "Dead" gives nothing.
template <class E, std::size_t N>
std::optional<E> value_of(const Names<E, N>& names, std::string_view text) {
  for (const auto& [e, t] : names) {
    if (t == text) return e;
  }
  return std::nullopt;
}

// Tells two faults apart: a value of the wrong shape ("Expected a name.") and a well-formed name
// that the table doesn't hold. With `unit_object`, both "dead" and {"dead": null} give
// `State::Dead`.
template <class E, std::size_t N>
Result<E> enum_from_json(const Names<E, N>& names, const Json& v, bool unit_object) {
  auto text = json::read_enum_text(v, unit_object);
  if (!text) return fail(text.error());
  if (auto e = value_of(names, *text)) return *e;
  return fail(fmt::format("\"{}\" isn't a known name.", *text));
}

template <class T>
Json array_of(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty list come out as [], where a default `Json`
  // would be null and the list readers would refuse it.
  Json out = Json::array();
  for (const auto& item : items) {
    // Chosen at compile time: records go through their own `to_json`, while plain items such as
    // strings and numbers are stored directly.
    if constexpr (requires { to_json(item); }) out.push_back(to_json(item));
    else out.push_back(item);
  }
  return out;
}

// The last step of each record reader. Until here a faulty record is just partly filled with
// defaults; this check keeps it from leaving as a success.
template <class T>
Result<T> done(const json::Fields& f, T&& value) {
  if (auto r = f.result(); !r) return fail(r.error());
  return std::forward<T>(value);
}

// Short names for the readers handed to `Fields`. The integer ones fix the template argument, and
// with it the accepted range.
const auto kText = json::read_text;
const auto kFlag = json::read_flag;
const auto kTime = json::read_time;
// Takes 0 to 65535; 65536, -1 and 1.0 are refused.
const auto kU16 = json::read_integer<std::uint16_t>;
const auto kU32 = json::read_integer<std::uint32_t>;
const auto kU64 = json::read_integer<std::uint64_t>;
const auto kI64 = json::read_integer<std::int64_t>;

}  // namespace

std::string_view to_text(State s) { return name_of(kStates, s); }
std::string_view to_text(Tier t) { return name_of(kTiers, t); }
std::string_view to_text(ProcessKind k) { return name_of(kKinds, k); }
std::optional<State> state_from_text(std::string_view text) { return value_of(kStates, text); }
std::optional<Tier> tier_from_text(std::string_view text) { return value_of(kTiers, text); }
std::optional<ProcessKind> process_kind_from_text(std::string_view text) { return value_of(kKinds, text); }

// ---- Writing --------------------------------------------------------------------------------

Json to_json(const Finding& f) {
  // Members keep the order in which they are first assigned, so the order of these lines is the
  // key order in the text.
  Json j = Json::object();
  j["id"] = f.id;
  j["detector"] = f.detector;
  j["tier"] = to_text(f.tier);
  j["bytes"] = f.bytes;
  // Absent values take two forms in these writers: `put_if` leaves the key out, `nullable` writes
  // null. The readers use `optional` for both, so either form reads back as nothing.
  json::put_if(j, "apparent_bytes", f.apparent_bytes);
  j["label"] = f.label;
  // Paths go through their record text because their bytes may not be UTF-8, and the JSON writer
  // would replace invalid bytes. The reader undoes this with `json::read_path`.
  j["path"] = json::nullable_path(f.path);
  j["restore_command"] = json::nullable(f.restore_command);
  j["clean_command"] = json::nullable(f.clean_command);
  json::put_if(j, "note", f.note);
  json::put_if(j, "dir_mtime", f.dir_mtime);
  json::put_if(j, "branch", f.branch);
  json::put_if(j, "cleaner", f.cleaner);
  return j;
}

Json to_json(const Process& p) {
  Json j = Json::object();
  j["pid"] = p.pid;
  j["ppid"] = p.ppid;
  j["kind"] = to_text(p.kind);
  j["name"] = p.name;
  j["command"] = p.command;
  j["ports"] = array_of(p.ports);
  // Handled as plain text on both sides, unlike the paths of findings and projects, which use the
  // record text.
  j["cwd"] = json::nullable(p.cwd);
  j["project_id"] = json::nullable(p.project_id);
  j["project_name"] = json::nullable(p.project_name);
  j["uptime_secs"] = p.uptime_secs;
  j["rss_bytes"] = p.rss_bytes;
  j["zombie"] = p.zombie;
  j["reason"] = json::nullable(p.reason);
  json::put_if(j, "started", p.started);
  json::put_if(j, "label", p.label);
  json::put_if(j, "started_by", p.started_by);
  json::put_if(j, "session", p.session);
  return j;
}

Json to_json(const Flags& f) {
  Json j = Json::object();
  j["git"] = f.git;
  j["dirty"] = f.dirty;
  j["dirty_files"] = f.dirty_files;
  j["unpushed"] = f.unpushed;
  j["has_remote"] = f.has_remote;
  j["running"] = f.running;
  j["linked_worktree"] = f.linked_worktree;
  // Written only when true; the reader takes a missing key as false.
  if (f.git_unknown) j["git_unknown"] = true;
  return j;
}

Json to_json(const Tombstone& t) {
  Json j = Json::object();
  j["cause"] = t.cause;
  j["epitaph"] = t.epitaph;
  j["lifespan_days"] = t.lifespan_days;
  return j;
}

Json to_json(const Project& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["path"] = json::path_value(p.path);
  j["kind"] = array_of(p.kind);
  j["state"] = to_text(p.state);
  // For times the non-template `nullable` overload is picked, giving RFC 3339 text or null.
  j["born_at"] = json::nullable(p.born_at);
  j["last_activity_at"] = json::time_value(p.last_activity_at);
  j["last_commit_at"] = json::nullable(p.last_commit_at);
  j["last_subject"] = json::nullable(p.last_subject);
  j["commit_count"] = p.commit_count;
  j["flags"] = to_json(p.flags);
  j["package_manager"] = json::nullable(p.package_manager);
  // The key is there even without a tombstone. Both branches must be `Json` for the conditional to
  // have one type.
  j["tombstone"] = p.tombstone ? to_json(*p.tombstone) : Json(nullptr);
  j["twin_group_id"] = json::nullable(p.twin_group_id);
  j["total_bytes"] = p.total_bytes;
  j["reclaimable_bytes"] = p.reclaimable_bytes;
  j["findings"] = array_of(p.findings);
  // An empty list is left out rather than written as []; `project_from_json` turns the missing key
  // back into an empty list.
  if (!p.weekly.empty()) j["weekly"] = array_of(p.weekly);
  return j;
}

Json to_json(const TwinGroup& g) {
  Json j = Json::object();
  j["id"] = g.id;
  j["project_ids"] = array_of(g.project_ids);
  j["keeper_id"] = g.keeper_id;
  j["signal"] = g.signal;
  return j;
}

Json to_json(const Machine& m) {
  Json j = Json::object();
  j["disk_total_bytes"] = m.disk_total_bytes;
  j["disk_free_bytes"] = m.disk_free_bytes;
  return j;
}

// Holds two of the three tiers; `Tier::Precious` has no key here.
Json to_json(const ByTier& b) {
  Json j = Json::object();
  j["regenerable"] = b.regenerable;
  j["redownloadable"] = b.redownloadable;
  return j;
}

Json to_json(const Hoarder& h) {
  Json j = Json::object();
  j["score"] = h.score;
  j["label"] = h.label;
  return j;
}

Json to_json(const Summary& s) {
  Json j = Json::object();
  j["projects"] = s.projects;
  j["alive"] = s.alive;
  j["dormant"] = s.dormant;
  j["dead"] = s.dead;
  j["twin_groups"] = s.twin_groups;
  j["zombie_processes"] = s.zombie_processes;
  j["reclaimable_dead_bytes"] = s.reclaimable_dead_bytes;
  j["reclaimable_bytes"] = s.reclaimable_bytes;
  j["reclaimable_by_tier"] = to_json(s.reclaimable_by_tier);
  j["hoarder"] = to_json(s.hoarder);
  return j;
}

Json to_json(const ScanReport& r) {
  Json j = Json::object();
  j["version"] = r.version;
  j["scanned_at"] = json::time_value(r.scanned_at);
  j["duration_ms"] = r.duration_ms;
  // Built by hand because each root needs `path_value`; `array_of` would store the raw bytes as a
  // string.
  Json roots = Json::array();
  for (const auto& root : r.roots) roots.push_back(json::path_value(root));
  j["roots"] = std::move(roots);
  j["machine"] = to_json(r.machine);
  j["summary"] = to_json(r.summary);
  j["projects"] = array_of(r.projects);
  j["twin_groups"] = array_of(r.twin_groups);
  j["global_findings"] = array_of(r.global_findings);
  j["processes"] = array_of(r.processes);
  // Left out when empty, as `weekly` is in a project.
  if (!r.notices.empty()) j["notices"] = array_of(r.notices);
  return j;
}

// Gives the whole report on one line, since the compact form has no line breaks and escapes those
// inside strings.
std::string report_text(const ScanReport& r) { return json::compact(to_json(r)); }

// ---- Reading --------------------------------------------------------------------------------

Result<State> state_from_json(const Json& v) { return enum_from_json(kStates, v, true); }
// Like a state, a tier may also come as an object: {"precious": null} reads as "precious" does.
Result<Tier> tier_from_json(const Json& v) { return enum_from_json(kTiers, v, true); }
// Takes a string only: {"docker": null} is refused with "Expected a name."
Result<ProcessKind> process_kind_from_json(const Json& v) { return enum_from_json(kKinds, v, false); }

Result<Finding> finding_from_json(const Json& v) {
  // `f` points into `v`, so it is used only within this call; the finished record holds its own
  // values.
  json::Fields f(v, "Finding");
  Finding out;
  out.id = f.required("id", kText);
  out.detector = f.required("detector", kText);
  // An enumeration reader has the same shape as the value readers, so `required` adds the record
  // and key to its fault: "Finding.tier: Expected a name."
  out.tier = f.required("tier", tier_from_json);
  out.bytes = f.required("bytes", kU64);
  // Forgives a missing key and null, but a present value of the wrong type still fails the
  // finding.
  out.apparent_bytes = f.optional("apparent_bytes", kU64);
  out.label = f.required("label", kText);
  out.path = f.optional("path", json::read_path);
  out.restore_command = f.optional("restore_command", kText);
  out.clean_command = f.optional("clean_command", kText);
  out.note = f.optional("note", kText);
  // Signed, so negative values pass, unlike the byte counts above.
  out.dir_mtime = f.optional("dir_mtime", kI64);
  out.branch = f.optional("branch", kText);
  out.cleaner = f.optional("cleaner", kText);
  return done(f, std::move(out));
}

Result<Process> process_from_json(const Json& v) {
  json::Fields f(v, "Process");
  Process out;
  out.pid = f.required("pid", kU32);
  out.ppid = f.required("ppid", kU32);
  out.kind = f.required("kind", process_kind_from_json);
  out.name = f.required("name", kText);
  out.command = f.required("command", kText);
  // The list must be present but may be empty. One bad item fails the process: [80, 70000] gives
  // "Process.ports: Item 1: Expected a whole number from 0 to 65535."
  out.ports = f.required("ports", json::list_of(kU16));
  out.cwd = f.optional("cwd", kText);
  out.project_id = f.optional("project_id", kText);
  out.project_name = f.optional("project_name", kText);
  out.uptime_secs = f.required("uptime_secs", kU64);
  out.rss_bytes = f.required("rss_bytes", kU64);
  out.zombie = f.required("zombie", kFlag);
  out.reason = f.optional("reason", kText);
  out.started = f.optional("started", kText);
  out.label = f.optional("label", kText);
  out.started_by = f.optional("started_by", kText);
  out.session = f.optional("session", kU32);
  return done(f, std::move(out));
}

Result<Flags> flags_from_json(const Json& v) {
  json::Fields f(v, "Flags");
  Flags out;
  out.git = f.required("git", kFlag);
  out.dirty = f.required("dirty", kFlag);
  out.dirty_files = f.required("dirty_files", kU32);
  out.unpushed = f.required("unpushed", kFlag);
  out.has_remote = f.required("has_remote", kFlag);
  out.running = f.required("running", kFlag);
  out.linked_worktree = f.required("linked_worktree", kFlag);
  // Only a missing key gives the fallback. An explicit null goes to `kFlag` and is refused, which
  // differs from `optional`.
  out.git_unknown = f.or_default("git_unknown", kFlag, false);
  return done(f, std::move(out));
}

Result<Tombstone> tombstone_from_json(const Json& v) {
  json::Fields f(v, "Tombstone");
  Tombstone out;
  out.cause = f.required("cause", kText);
  out.epitaph = f.required("epitaph", kText);
  // Signed, so a negative number of days is accepted as it stands.
  out.lifespan_days = f.required("lifespan_days", kI64);
  return done(f, std::move(out));
}

Result<Project> project_from_json(const Json& v) {
  json::Fields f(v, "Project");
  Project out;
  out.id = f.required("id", kText);
  out.name = f.required("name", kText);
  out.path = f.required("path", json::read_path);
  out.kind = f.required("kind", json::list_of(kText));
  // Accepts the string and the one-key object form alike, while the writer produces just the
  // string.
  out.state = f.required("state", state_from_json);
  out.born_at = f.optional("born_at", kTime);
  out.last_activity_at = f.required("last_activity_at", kTime);
  out.last_commit_at = f.optional("last_commit_at", kTime);
  out.last_subject = f.optional("last_subject", kText);
  out.commit_count = f.required("commit_count", kU32);
  // The nested reader builds its own `Fields` and returns a finished record or a sentence, which
  // is then noted here under "flags".
  out.flags = f.required("flags", flags_from_json);
  out.package_manager = f.optional("package_manager", kText);
  // Null and a missing key mean no tombstone; a tombstone that lacks one of its required keys
  // fails the project.
  out.tombstone = f.optional("tombstone", tombstone_from_json);
  out.twin_group_id = f.optional("twin_group_id", kText);
  out.total_bytes = f.required("total_bytes", kU64);
  out.reclaimable_bytes = f.required("reclaimable_bytes", kU64);
  // A single faulty finding fails the whole project, since `list_of` stops at the first bad item
  // and passes on no partial list.
  out.findings = f.required("findings", json::list_of(finding_from_json));
  // The fallback is spelled with its type because `or_default` deduces its return type from it; a
  // bare {} would not compile.
  out.weekly = f.or_default("weekly", json::list_of(kU16), std::vector<std::uint16_t>{});
  return done(f, std::move(out));
}

Result<TwinGroup> twin_group_from_json(const Json& v) {
  json::Fields f(v, "TwinGroup");
  TwinGroup out;
  out.id = f.required("id", kText);
  out.project_ids = f.required("project_ids", json::list_of(kText));
  out.keeper_id = f.required("keeper_id", kText);
  out.signal = f.required("signal", kText);
  return done(f, std::move(out));
}

Result<Machine> machine_from_json(const Json& v) {
  json::Fields f(v, "Machine");
  Machine out;
  out.disk_total_bytes = f.required("disk_total_bytes", kU64);
  out.disk_free_bytes = f.required("disk_free_bytes", kU64);
  return done(f, std::move(out));
}

Result<ByTier> by_tier_from_json(const Json& v) {
  json::Fields f(v, "ByTier");
  ByTier out;
  // Both keys are required, so a tier with nothing to reclaim must be given as 0, not left out.
  out.regenerable = f.required("regenerable", kU64);
  out.redownloadable = f.required("redownloadable", kU64);
  return done(f, std::move(out));
}

Result<Hoarder> hoarder_from_json(const Json& v) {
  json::Fields f(v, "Hoarder");
  Hoarder out;
  out.score = f.required("score", kU32);
  out.label = f.required("label", kText);
  return done(f, std::move(out));
}

Result<Summary> summary_from_json(const Json& v) {
  json::Fields f(v, "Summary");
  Summary out;
  // The counts are read one by one and aren't compared with each other.
  out.projects = f.required("projects", kU64);
  out.alive = f.required("alive", kU64);
  out.dormant = f.required("dormant", kU64);
  out.dead = f.required("dead", kU64);
  out.twin_groups = f.required("twin_groups", kU64);
  out.zombie_processes = f.required("zombie_processes", kU64);
  out.reclaimable_dead_bytes = f.required("reclaimable_dead_bytes", kU64);
  out.reclaimable_bytes = f.required("reclaimable_bytes", kU64);
  // Nested objects are required as well; null or a missing key fails the summary.
  out.reclaimable_by_tier = f.required("reclaimable_by_tier", by_tier_from_json);
  out.hoarder = f.required("hoarder", hoarder_from_json);
  return done(f, std::move(out));
}

Result<ScanReport> report_from_json(const Json& v) {
  json::Fields f(v, "ScanReport");
  ScanReport out;
  // Read as a plain number and handed on in the report; nothing in this reader branches on it.
  out.version = f.required("version", kU32);
  out.scanned_at = f.required("scanned_at", kTime);
  out.duration_ms = f.required("duration_ms", kU64);
  out.roots = f.required("roots", json::list_of(json::read_path));
  out.machine = f.required("machine", machine_from_json);
  out.summary = f.required("summary", summary_from_json);
  // Faults gain a prefix at each level, as in "ScanReport.projects: Item 0: Project.flags:
  // Flags.git: Missing." Once one is noted, the calls below return defaults without running their
  // readers, so the lists after it aren't walked.
  out.projects = f.required("projects", json::list_of(project_from_json));
  out.twin_groups = f.required("twin_groups", json::list_of(twin_group_from_json));
  out.global_findings = f.required("global_findings", json::list_of(finding_from_json));
  out.processes = f.required("processes", json::list_of(process_from_json));
  // A missing key gives an empty list, which matches the writer leaving out empty notices; null is
  // refused.
  out.notices = f.or_default("notices", json::list_of(kText), std::vector<std::string>{});
  return done(f, std::move(out));
}

Result<ScanReport> report_from_text(std::string_view text) {
  // Uses the default options, so a repeated key, text after the value or nesting beyond
  // `json::kMaxDepth` fails before any field is looked at.
  auto v = json::parse(text);
  if (!v) return fail(v.error());
  // The tree in `v` lives until this call returns, which the `Fields` pointers need.
  return report_from_json(*v);
}

}  // namespace dustpail::model
