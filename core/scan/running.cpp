/*
 * Lists the current user's development processes (dev servers, MCP servers, headless browsers,
 * model servers, Docker) and marks those that look left behind. The outside facts come through
 * Sources, a set of callables that live_sources fills with ps and lsof runs whose text the parse
 * functions turn into maps keyed by pid. scan reads the process table first, narrows it to
 * candidates, asks about folders and standard input for those, then builds a record for each
 * candidate that has a kind. Marking older copies, adding start times and sorting come last,
 * because they work on the finished records.
 */
#include "core/scan/running.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/base/lsof.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/platform/platform.h"
#include "core/platform/words.h"
#include "core/scan/last_work.h"

namespace dustpail::processes {

namespace {

using model::Process;
using model::ProcessKind;
using model::State;

// Time limits of the tool runs. ps is limited too: a process stuck in the kernel can hang it.
constexpr std::chrono::milliseconds ps_limit = std::chrono::seconds(20);
constexpr std::chrono::milliseconds ports_limit = std::chrono::seconds(20);
constexpr std::chrono::milliseconds folders_limit = std::chrono::seconds(60);
constexpr std::chrono::milliseconds stdin_limit = std::chrono::seconds(30);

// Compared with >=, so a server up for exactly one hour (3600 seconds) doesn't count as idle yet
// and one up for 3601 does.
constexpr std::uint64_t idle_after_secs = 3601;
// Bounds the folder walk behind recently_active; a walk that hits the cap proves nothing about
// age, so the folder then counts as active.
constexpr std::uint64_t activity_files_cap = 200'000;
// Fourteen days, 1,209,600 seconds; work exactly that old still counts as recent, because the test
// is a plain greater-than.
constexpr std::int64_t active_window_secs = 14 * 86'400;
constexpr auto activity_fresh_for = std::chrono::seconds(600);
// The size is tested before an entry is added, so the cache can reach 513 entries; the next store
// then empties it and starts again with one.
constexpr std::size_t activity_cache_max = 512;
// Ends the walk up the parent ids even if the table holds a loop, which can happen when a pid is
// used again while ps is reading.
constexpr int ancestry_steps = 64;

// Matched whole against the short name, not against the raw command, so an entry such as "next
// dev" holds a space. Only servers with these names can be marked as idle or as older copies.
const std::array<std::string_view, 11> dev_names = {"vite",      "expo",      "flask",       "rails",
                                                    "django",    "uvicorn",   "next dev",    "nuxt dev",
                                                    "astro dev", "remix dev", "wrangler dev"};

// Matched whole against the lower-cased program name before any other test, so a shell or ssh
// stays out of the list even when it listens on a port.
const std::array<std::string_view, 31> ignored_programs = {
    "zsh",      "bash",   "sh",    "fish",   "grep",       "rg",        "ps",          "lsof",
    "awk",      "sed",    "tail",  "less",   "vim",        "nvim",      "claude",      "disclaimer",
    "dustpail", "screen", "tmux",  "ssh",    "autossh",    "mosh",      "mosh-server", "kubectl",
    "docker",   "sudo",   "login", "script", "caffeinate", "launchctl", "git"};

// Matched as prefixes of the lower-cased program name, so "python" also covers "python3.12".
const std::array<std::string_view, 11> server_runtimes = {"node", "bun",     "deno",  "python", "ruby", "go",
                                                          "php",  "uvicorn", "flask", "rails",  "java"};

template <class Array>
bool one_of(const Array& names, std::string_view s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// Gives the comma-separated form that ps and lsof take after -p: 12 and 40 become "12,40". An
// empty list gives an empty string, so callers make sure there is at least one pid.
std::string join_ids(const std::vector<std::uint32_t>& ids) {
  std::string out;
  for (const auto id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

bool is_dev_name(std::string_view name) { return one_of(dev_names, name); }

// Any state but Dead reads as "sleeping"; judge calls this only for Dormant and Dead projects.
std::string_view state_word(State s) { return s == State::Dead ? "dead" : "sleeping"; }

// The order of the kinds in the list. The switch has no default, so a compiler that warns about
// unhandled enum values can point at a kind added later; until it gets a rank, it sorts last with
// 5.
int kind_rank(ProcessKind k) {
  switch (k) {
    case ProcessKind::DevServer: return 0;
    case ProcessKind::McpServer: return 1;
    case ProcessKind::HeadlessBrowser: return 2;
    case ProcessKind::ModelServer: return 3;
    case ProcessKind::Docker: return 4;
  }
  return 5;
}

// The project whose folder holds the working folder; the longest path wins, the later one
// of two equally long paths.
const ProjectRef* project_for(const std::string& folder, const std::vector<ProjectRef>& projects) {
  const ProjectRef* best = nullptr;
  for (const auto& p : projects) {
    // The slash test keeps a sibling with the same beginning out: "/w/app2" starts with "/w/app"
    // but isn't inside it, while "/w/app/src" is.
    const bool inside = folder == p.path ||
                        (folder.size() > p.path.size() && folder.starts_with(p.path) && folder[p.path.size()] == '/');
    if (inside && (!best || p.path.size() >= best->path.size())) best = &p;
  }
  return best;
}

// The kind of a candidate, or nothing when it is dropped.
std::optional<ProcessKind> kind_of(const std::string& lowered, const Parsed& parsed, const std::string& short_nm,
                                   bool has_ports, bool has_project, const std::vector<std::uint16_t>& ports) {
  // The tests run from most to least specific and the first match decides, so their order matters:
  // the ignored programs go first, and the dev server test, the broadest, goes last.
  const std::string program_lower = text::lower(parsed.program);
  if (one_of(ignored_programs, program_lower)) return std::nullopt;
  if (lowered.contains("/claude-code/") || lowered.contains("/applications/claude.app/")) return std::nullopt;
  // Docker's own processes are listed only when they listen on a port; the others are dropped here
  // so that no later test can give them another kind.
  if (lowered.contains("com.docker") || lowered.contains("docker desktop") || lowered.contains("vpnkit")) {
    if (has_ports) return ProcessKind::Docker;
    return std::nullopt;
  }
  if (short_nm == "ollama") return ProcessKind::ModelServer;
  const std::string script_or_program = text::lower(parsed.script ? *parsed.script : parsed.program);
  // Looks at the script when there is one, otherwise at the program, so "mcp" in some other
  // argument isn't enough. A known dev server whose path happens to hold "mcp" skips this test and
  // can still become a dev server below.
  if (!is_dev_name(short_nm) && script_or_program.contains("mcp") && !lowered.contains("/applications/")) {
    // npm exec and npx start the real server as a process of its own, so a launcher without a port
    // would show the same server twice.
    if (!has_ports && (lowered.starts_with("npm exec") || lowered.starts_with("npx "))) return std::nullopt;
    return ProcessKind::McpServer;
  }
  // Chromium gives its helper processes a --type= argument; leaving those out keeps one record for
  // each browser instead of one for each helper.
  if (short_nm == "headless Chrome" && !lowered.contains("--type=")) return ProcessKind::HeadlessBrowser;
  if (has_ports) {
    const bool runtime = std::any_of(server_runtimes.begin(), server_runtimes.end(),
                                     [&](std::string_view r) { return program_lower.starts_with(r); });
    const bool server_port = std::any_of(ports.begin(), ports.end(), [](std::uint16_t p) {
      return (p >= 3000 && p <= 5999) || (p >= 8000 && p <= 8999);
    });
    // A listener needs two signs: a known runtime or a short name that differs from the program,
    // and a project folder or a port in the usual ranges. So node on port 9229 outside any project
    // is dropped, while node on 5173 is kept.
    if ((runtime || short_nm != parsed.program) && (has_project || server_port)) return ProcessKind::DevServer;
  }
  return std::nullopt;
}

// What became of the process that started this one: still running, gone with standard input left
// on a pipe or socket, or gone without such an input. judge treats the second as a sign of a
// closed app or terminal and the third as something meant to run alone.
enum class Parentage { Alive, PipedOrphan, PlainOrphan };

std::string runs_on_its_own() {
  return fmt::format("runs on its own ({})", platform::words().background_starters);
}

// Whether following parent ids up from `from` (at most 64 steps) reaches `target`.
bool descends_from(std::uint32_t from, std::uint32_t target, const Table& table) {
  std::uint32_t current = from;
  for (int step = 0; step < ancestry_steps; ++step) {
    const auto it = table.find(current);
    if (it == table.end()) return false;
    const std::uint32_t parent = it->second.ppid;
    // Pid 0 and pid 1 stand above everything, so reaching them proves no kinship; a parent that
    // has left the table ends the walk as well.
    if (parent < 2 || !table.contains(parent)) return false;
    if (parent == target) return true;
    current = parent;
  }
  return false;
}

// A pid missing from the table counts as just started, with 0 seconds.
std::uint64_t elapsed_of(std::uint32_t pid, const Table& table) {
  const auto it = table.find(pid);
  return it == table.end() ? 0 : it->second.elapsed_secs;
}

// An older copy of a dev server: another copy with the same name and command runs in the
// same folder on other ports and started later, and neither descends from the other.
void mark_older_copies(std::vector<Process>& records, const std::set<std::uint32_t>& piped_orphans,
                       const Table& table) {
  for (auto& r : records) {
    // Only orphans with a piped input can be marked, so a second copy in a terminal that is still
    // open is left alone. Records that judge already marked keep their first reason.
    if (r.kind != ProcessKind::DevServer || r.zombie || !is_dev_name(r.name) || !piped_orphans.contains(r.pid))
      continue;
    for (const auto& k : records) {
      if (k.kind != ProcessKind::DevServer || !is_dev_name(k.name) || k.pid == r.pid) continue;
      if (!r.cwd || !k.cwd || *r.cwd != *k.cwd || r.name != k.name || r.command != k.command) continue;
      const bool shared_port = std::any_of(k.ports.begin(), k.ports.end(), [&](std::uint16_t p) {
        return std::find(r.ports.begin(), r.ports.end(), p) != r.ports.end();
      });
      // Processes that listen on the same port are taken as parts of one server, not as an old and
      // a new copy.
      if (shared_port) continue;
      if (descends_from(k.pid, r.pid, table) || descends_from(r.pid, k.pid, table)) continue;
      // With r up for 5000 seconds and k for 300, r is the older copy. Equal times mark neither,
      // so two copies can't mark each other.
      if (r.uptime_secs <= elapsed_of(k.pid, table)) continue;
      r.zombie = true;
      r.reason = "an older copy; a newer one runs in the same folder";
      break;
    }
  }
}

// Resident bytes of a process and all of its descendants.
std::uint64_t family_rss_bytes(std::uint32_t pid, const Table& table,
                               const std::multimap<std::uint32_t, std::uint32_t>& children) {
  std::uint64_t kib = 0;
  std::vector<std::uint32_t> work{pid};
  std::set<std::uint32_t> visited;
  while (!work.empty()) {
    const std::uint32_t id = work.back();
    work.pop_back();
    // Each pid is counted once, and a loop in the parent ids, such as a process listed as its own
    // parent, can't keep the walk going.
    if (!visited.insert(id).second) continue;
    if (const auto it = table.find(id); it != table.end()) kib += it->second.rss_kib;
    const auto [first, last] = children.equal_range(id);
    for (auto c = first; c != last; ++c) work.push_back(c->second);
  }
  // ps reports resident memory in KiB; the records hold bytes.
  return kib * 1024;
}

}  // namespace

// ---- Readers ---------------------------------------------------------------------------------

Table parse_table(std::string_view output) {
  Table table;
  for (const auto line : text::lines(output)) {
    const auto fields = text::split_white_space(line);
    // The first five columns hold no spaces, so everything from the sixth field on belongs to the
    // command. A row with exactly five fields stays in, so its pid can still serve as a parent.
    if (fields.size() < 5) continue;
    const auto pid = text::parse_u32(fields[0]);
    const auto ppid = text::parse_u32(fields[1]);
    const auto uid = text::parse_u32(fields[2]);
    const auto rss = text::parse_u64(fields[3]);
    if (!pid || !ppid || !uid || !rss) continue;
    TableEntry entry;
    entry.ppid = *ppid;
    entry.uid = *uid;
    entry.rss_kib = *rss;
    entry.elapsed_secs = parse_etime(fields[4]);
    entry.command = text::join_words(fields, 5);
    table[*pid] = std::move(entry);
  }
  return table;
}

Ports parse_ports(std::string_view output) {
  Ports ports;
  lsof::fields(output, [&](std::uint32_t pid, char field, std::string_view value) {
    if (field != 'n') return;
    // The last colon is the one before the port, also for IPv6: "[::1]:3000" gives 3000. A name
    // without a colon, or with something other than a number after it, is skipped.
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return;
    const auto port = text::parse_u16(value.substr(colon + 1));
    if (!port) return;
    auto& list = ports[pid];
    // A server that listens on both IPv4 and IPv6 shows up once for each, with the same port; it
    // is stored once.
    if (std::find(list.begin(), list.end(), *port) == list.end()) list.push_back(*port);
  });
  for (auto& [pid, list] : ports) std::sort(list.begin(), list.end());
  return ports;
}

Folders parse_folders(std::string_view output) {
  Folders folders;
  lsof::fields(output, [&](std::uint32_t pid, char field, std::string_view value) {
    if (field == 'n') folders[pid] = util::lsof_path(value);
  });
  return folders;
}

StdinKinds parse_stdin_kinds(std::string_view output) {
  StdinKinds kinds;
  lsof::fields(output, [&](std::uint32_t pid, char field, std::string_view value) {
    // A pipe, a socket or a FIFO means another program held the other end; a terminal or a plain
    // file gives false. A pid without a type line gets no entry, which parentage_of treats like
    // false.
    if (field == 't') kinds[pid] = value == "PIPE" || value == "unix" || value == "FIFO";
  });
  return kinds;
}

StartTimes parse_start_times(std::string_view output) {
  StartTimes times;
  for (const auto raw : text::lines(output)) {
    const auto line = text::trim(raw);
    const auto fields = text::split_white_space(line);
    if (fields.size() < 2) continue;
    const auto pid = text::parse_u32(fields[0]);
    if (!pid) continue;
    // The fields are views into the line, so the distance between the pointers is the offset just
    // past the pid. Cutting there instead of joining the fields keeps the inner spacing, such as
    // the two blanks before a one-digit day.
    const auto rest_start = static_cast<std::size_t>(fields[0].data() + fields[0].size() - line.data());
    times[*pid] = std::string(text::trim(line.substr(rest_start)));
  }
  return times;
}

// Reads the [[dd-]hh:]mm:ss form of ps: "05:30" gives 330, and "2-03:04:05" gives 172,800 + 10,800
// + 240 + 5 = 183,845. A piece that isn't a number counts as 0, and with more than three pieces
// only the days count.
std::uint64_t parse_etime(std::string_view etime) {
  std::uint64_t days = 0;
  std::string_view clock = etime;
  if (const auto dash = etime.find('-'); dash != std::string_view::npos) {
    days = text::parse_u64(etime.substr(0, dash)).value_or(0);
    clock = etime.substr(dash + 1);
  }
  std::vector<std::uint64_t> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = clock.find(':', start);
    const auto piece = clock.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    pieces.push_back(text::parse_u64(piece).value_or(0));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  std::uint64_t value = 0;
  switch (pieces.size()) {
    case 1: value = pieces[0]; break;
    case 2: value = pieces[0] * 60 + pieces[1]; break;
    case 3: value = pieces[0] * 3600 + pieces[1] * 60 + pieces[2]; break;
    default: value = 0;
  }
  return days * 86'400 + value;
}

// ---- Tool runs -------------------------------------------------------------------------------

StartTimes start_times(const Env& env, const std::vector<std::uint32_t>& pids) {
  // An empty list would hand ps an empty -p argument, so nothing is run for it.
  if (pids.empty()) return {};
  const auto out = util::run_limited_env(env, "ps", {"-o", "pid=,lstart=", "-p", join_ids(pids)}, {}, ps_limit);
  if (!out) return {};
  return parse_start_times(*out);
}

// Only a yes is remembered, for ten minutes; a no is worked out again on each call, so new work in
// a quiet folder shows at once. The lock isn't held during the folder walk, so two threads may
// walk the same folder at the same time, but neither waits for the other's walk.
bool recently_active(const Env& env, std::string_view folder) {
  const std::string key(folder);
  const auto& cache = env.activity_cache;
  if (cache) {
    std::lock_guard guard(cache->lock);
    const auto it = cache->found.find(key);
    if (it != cache->found.end() && std::chrono::steady_clock::now() - it->second < activity_fresh_for) return true;
  }

  const auto work = scan::last_work(env, std::filesystem::path(key), activity_files_cap);
  // A complete walk can answer no. When no work time was found, 0 stands in, which puts the last
  // work at the start of Unix time and so far outside the window.
  if (!work.capped) {
    const std::int64_t now = time::unix_seconds(env.now());
    if (now - work.at.value_or(0) > active_window_secs) return false;
  }

  if (!cache) return true;
  std::lock_guard guard(cache->lock);
  if (cache->found.size() > activity_cache_max) cache->found.clear();
  cache->found[key] = std::chrono::steady_clock::now();
  return true;
}

// Each callable turns a failed or timed-out run into an empty result, so scan can't tell a failure
// from nothing found: without a table the listing is empty, and without folders the records just
// have no project.
Sources live_sources(const Env& env) {
  // The sources may outlive the caller's Env; they share one copy, and with it the Env's
  // activity cache.
  const auto world = std::make_shared<const Env>(env);
  Sources s;
  s.uid = static_cast<std::uint32_t>(::getuid());
  s.table = [world] {
    // All users' processes are read, not just this user's, because the parent checks need the
    // whole tree. The "=" after each column drops the header, and -ww keeps long commands from
    // being cut.
    const auto out = util::run_limited_env(*world, "ps", {"-ww", "-axo", "pid=,ppid=,uid=,rss=,etime=,command="}, {},
                                           ps_limit);
    return out ? parse_table(*out) : Table{};
  };
  s.listening = [world] {
    // -P keeps ports as numbers, which parse_ports needs, and -n avoids slow host name lookups.
    const auto out = util::run_limited_env(*world, "lsof", {"-b", "-w", "-nP", "-iTCP", "-sTCP:LISTEN", "-F", "pn"},
                                           lsof::environment(), ports_limit);
    return out ? parse_ports(*out) : Ports{};
  };
  s.folders = [world](const std::vector<std::uint32_t>& pids) {
    // -a joins the conditions with "and"; without it lsof would list every open file of these pids
    // plus the working folder of every other process.
    const auto out = util::run_limited_env(
        *world, "lsof", {"-b", "-w", "-a", "-d", "cwd", "-F", "pn", "-p", join_ids(pids)}, lsof::environment(), folders_limit);
    return out ? parse_folders(*out) : Folders{};
  };
  s.stdin_kinds = [world](const std::vector<std::uint32_t>& pids) {
    const auto out = util::run_limited_env(
        *world, "lsof", {"-b", "-w", "-a", "-d", "0", "-p", join_ids(pids), "-F", "pt"}, {}, stdin_limit);
    return out ? parse_stdin_kinds(*out) : StdinKinds{};
  };
  s.start_times = [world](const std::vector<std::uint32_t>& pids) { return start_times(*world, pids); };
  // Copies the user id instead of referring to s, which is gone as a local once this function
  // returns.
  s.adopts_orphans = [uid = s.uid](std::uint32_t ppid) { return platform::adopts_orphans(ppid, uid); };
  s.recently_active = [world](std::string_view folder) { return recently_active(*world, folder); };
  return s;
}

// ---- The listing -----------------------------------------------------------------------------

std::vector<ProjectRef> references(const model::ScanReport& report) {
  std::vector<ProjectRef> refs;
  refs.reserve(report.projects.size());
  for (const auto& p : report.projects) refs.push_back(ProjectRef{p.id, p.name, p.path, p.state});
  return refs;
}

std::vector<Process> scan(const Env& env, const std::vector<ProjectRef>& projects) {
  return scan(projects, live_sources(env));
}

namespace {

// This user's processes worth a look: those that listen on a port, or whose command looks like
// an MCP server, a model server or a headless browser; by pid, each with its command
// lower-cased.
std::map<std::uint32_t, std::string> candidates_of(const Table& table, const Ports& ports, std::uint32_t uid) {
  std::map<std::uint32_t, std::string> lowered;
  for (const auto& [pid, entry] : table) {
    // Other users' processes stay in the table for the parent checks but never become candidates.
    if (entry.uid != uid) continue;
    std::string l = text::lower(entry.command);
    const auto listens = ports.find(pid);
    if ((listens != ports.end() && !listens->second.empty()) || l.contains("mcp") || l.contains("ollama") || l.contains("--headless")) {
      lowered.emplace(pid, std::move(l));
    }
  }
  return lowered;
}

// Whether a parent id means the starting parent is gone, asked once per parent.
class Adoptions {
 public:
  // Keeps a reference, so the sources must outlive this object; scan holds both for the whole
  // listing.
  explicit Adoptions(const Sources& sources) : sources_(sources) {}

  bool operator()(std::uint32_t ppid) {
    const auto it = adopted_.find(ppid);
    if (it != adopted_.end()) return it->second;
    const bool a = sources_.adopts_orphans(ppid);
    adopted_.emplace(ppid, a);
    return a;
  }

 private:
  const Sources& sources_;
  std::map<std::uint32_t, bool> adopted_;
};

// What the facts of one listing give each candidate: the table, its ports and folders, who
// adopted whom, and what the orphans' standard input is.
struct Listing {
  // Most fields refer to locals of scan, so a Listing must not outlive that call. It is filled by
  // position there, so a changed field order must be changed in both places.
  const std::vector<ProjectRef>& projects;
  const Sources& sources;
  const Table& table;
  const Ports& ports;
  const Folders& folders;
  Adoptions& orphaned_parent;
  StdinKinds stdin_kinds;
  std::multimap<std::uint32_t, std::uint32_t> children;
  std::set<std::uint32_t> piped_orphans;  // filled as the candidates are judged

  const std::vector<std::uint16_t>& ports_of(std::uint32_t pid) const {
    // Static, so that the returned reference stays valid for a pid without ports.
    static const std::vector<std::uint16_t> none;
    const auto it = ports.find(pid);
    return it == ports.end() ? none : it->second;
  }
};

// The standard input of the candidates whose parent is gone (a pipe tells of a closed app).
StdinKinds orphans_stdin(const std::map<std::uint32_t, std::string>& candidates, const Table& table,
                         Adoptions& orphaned_parent, const Sources& sources) {
  std::vector<std::uint32_t> orphans;
  for (const auto& [pid, lowered] : candidates) {
    if (orphaned_parent(table.at(pid).ppid)) orphans.push_back(pid);
  }
  return orphans.empty() ? StdinKinds{} : sources.stdin_kinds(orphans);
}

// Whether the process's parent still runs; an orphan with a piped standard input is noted.
Parentage parentage_of(std::uint32_t pid, Listing& listing) {
  const std::uint32_t q = listing.table.at(pid).ppid;
  // A parent below 2, missing from the table or known to adopt orphans means the real parent is
  // gone. Standard input was asked only for the last case, so the others come out as plain
  // orphans.
  if (q >= 2 && listing.table.contains(q) && !listing.orphaned_parent(q)) return Parentage::Alive;
  if (const auto it = listing.stdin_kinds.find(pid); it != listing.stdin_kinds.end() && it->second) {
    listing.piped_orphans.insert(pid);
    return Parentage::PipedOrphan;
  }
  return Parentage::PlainOrphan;
}

// Whether the process is a leftover, and why it runs as it does.
void judge(Process& r, Parentage parentage, const ProjectRef* project, const TableEntry& entry,
           const std::string& short_nm, const Sources& sources) {
  switch (r.kind) {
    case ProcessKind::McpServer:
    case ProcessKind::HeadlessBrowser:
      if (parentage == Parentage::PipedOrphan) {
        r.zombie = true;
        r.reason = "the app that started it is closed";
      } else if (parentage == Parentage::PlainOrphan) {
        r.reason = runs_on_its_own();
      }
      break;
    case ProcessKind::DevServer: {
      // The cheap tests go first and recently_active last, since it may walk the whole project
      // folder. A vite server up for 7200 seconds in a dormant project is marked only if that walk
      // finds no recent work. A plain orphan is left out because it seems meant to run alone.
      const bool idle = is_dev_name(short_nm) && project &&
                        (project->state == State::Dormant || project->state == State::Dead) &&
                        parentage != Parentage::PlainOrphan && entry.elapsed_secs >= idle_after_secs &&
                        !sources.recently_active(project->path);
      if (idle) {
        r.zombie = true;
        r.reason = fmt::format("{} is {}, running for {}", project->name, state_word(project->state),
                               util::human_duration(entry.elapsed_secs));
      } else if (parentage == Parentage::PipedOrphan) {
        // This gives a reason without marking the process; mark_older_copies may later mark it and
        // replace the reason.
        r.reason = "started from a terminal that's now closed";
      } else if (parentage == Parentage::PlainOrphan) {
        r.reason = runs_on_its_own();
      }
      break;
    }
    case ProcessKind::ModelServer:
    case ProcessKind::Docker: break;
  }
}

// The record of one candidate, or nothing when it is no development process.
std::optional<Process> record_of(std::uint32_t pid, const std::string& lowered, Listing& listing) {
  const TableEntry& entry = listing.table.at(pid);
  const std::string& command = entry.command;
  const auto& own_ports = listing.ports_of(pid);

  const auto folder_it = listing.folders.find(pid);
  const std::optional<std::string> cwd =
      folder_it == listing.folders.end() ? std::nullopt : std::optional<std::string>(folder_it->second);
  const ProjectRef* project = cwd ? project_for(*cwd, listing.projects) : nullptr;

  const Parsed parsed = program_of(command);
  const std::string short_nm = short_name(command);
  const auto kind = kind_of(lowered, parsed, short_nm, !own_ports.empty(), project != nullptr, own_ports);
  if (!kind) return std::nullopt;

  Process r;
  r.pid = pid;
  r.ppid = entry.ppid;
  r.kind = *kind;
  r.name = *kind == ProcessKind::Docker ? std::string("Docker") : short_nm;
  r.command = stored_command(command);
  r.ports = own_ports;
  r.cwd = cwd;
  if (project) {
    r.project_id = project->id;
    r.project_name = project->name;
  }
  r.uptime_secs = entry.elapsed_secs;
  // Counts the whole family, since a server's memory often sits in its child processes. A child
  // listed as a record of its own is counted in both, so the figures of several records can't
  // simply be added up.
  r.rss_bytes = family_rss_bytes(pid, listing.table, listing.children);
  // parentage_of also notes piped orphans in the listing, so this must run for every record before
  // mark_older_copies does.
  judge(r, parentage_of(pid, listing), project, entry, short_nm, listing.sources);

  if (const std::string label = display_name(command); label != short_nm) r.label = label;
  if (const auto by = started_by(pid, listing.table)) {
    r.started_by = by->first;
    r.session = by->second;
  }
  return r;
}

// Runs after the records are chosen, so ps is asked only about the listed pids. A process that
// ended in the meantime keeps its record, without a start time.
void add_start_times(std::vector<Process>& records, const Sources& sources) {
  std::vector<std::uint32_t> ids;
  ids.reserve(records.size());
  for (const auto& r : records) ids.push_back(r.pid);
  if (ids.empty()) return;
  const StartTimes started = sources.start_times(ids);
  for (auto& r : records) {
    if (const auto it = started.find(r.pid); it != started.end()) r.started = it->second;
  }
}

// By kind, then project name (none first), then pid.
void sort_records(std::vector<Process>& records) {
  std::sort(records.begin(), records.end(), [](const Process& a, const Process& b) {
    if (kind_rank(a.kind) != kind_rank(b.kind)) return kind_rank(a.kind) < kind_rank(b.kind);
    if (a.project_name.has_value() != b.project_name.has_value()) return !a.project_name.has_value();
    if (a.project_name && *a.project_name != *b.project_name) return *a.project_name < *b.project_name;
    // Pids are unique in the listing, so this last step makes the order the same for the same
    // records.
    return a.pid < b.pid;
  });
}

}  // namespace

std::vector<Process> scan(const std::vector<ProjectRef>& projects, const Sources& sources) {
  const Table table = sources.table();
  // Without a table nothing can be judged, so the lsof runs are skipped.
  if (table.empty()) return {};
  const Ports ports = sources.listening();
  const auto candidates = candidates_of(table, ports, sources.uid);
  if (candidates.empty()) return {};

  std::vector<std::uint32_t> pids;
  for (const auto& [pid, lowered] : candidates) pids.push_back(pid);
  const Folders folders = sources.folders(pids);
  Adoptions orphaned_parent(sources);
  Listing listing{projects, sources, table, ports, folders, orphaned_parent, {}, {}, {}};
  // Must come before the first record_of call, because parentage_of reads these answers.
  listing.stdin_kinds = orphans_stdin(candidates, table, orphaned_parent, sources);
  // Indexes the table by parent, so that adding up a family's memory doesn't search the whole
  // table for each process.
  for (const auto& [pid, entry] : table) listing.children.emplace(entry.ppid, pid);

  std::vector<Process> records;
  for (const auto& [pid, lowered] : candidates) {
    if (auto r = record_of(pid, lowered, listing)) records.push_back(std::move(*r));
  }
  // Needs all the records at once, because each copy is compared with the others, and the full set
  // of piped orphans collected in the loop above.
  mark_older_copies(records, listing.piped_orphans, table);
  add_start_times(records, sources);
  sort_records(records);
  return records;
}

}  // namespace dustpail::processes
