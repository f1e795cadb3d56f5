/*
 * Measures the data that coding agents keep under the home folder, moves old parts of it to the
 * Trash, and lists the MCP servers set up in the agents' config files. The sizes shown by data and
 * the paths listed by trash_plan come from the same walk and the same plugin rule, so they agree
 * as long as the disk doesn't change. A plan may be stale by the time it is carried out, so
 * move_all tests each path again just before moving it. For the inventory, servers turns each
 * config entry into a record through server_from, then marks what is running and sorts the list.
 * Config that can't be read or has an unexpected shape adds nothing instead of failing.
 */
#include "core/agents/agents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>
#include <toml++/toml.h>

#include "core/agents/instructions.h"
#include "core/base/fd.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/userfile.h"
#include "core/base/util.h"
#include "core/platform/platform.h"
#include "core/scan/bulk.h"
#include "core/scan/running.h"
#include "core/scan/search.h"

namespace dustpail::agents {
namespace {

using json::Json;

constexpr std::chrono::seconds kOldAge{7'776'000};        // 90 days
constexpr std::chrono::seconds kOldPluginAge{604'800};    // 7 days
// Put into the notes people read, so it must change together with kOldAge: 7,776,000 / 86,400 =
// 90.
constexpr int kOldDays = 90;
constexpr std::uint64_t kJsonFileBytes = 20'000'000;
constexpr std::uint64_t kCodexFileBytes = 2'000'000 - 1;  // the file must be shorter than 2,000,000 bytes

// These paths are relative to the home folder. A folder whose contents should be movable must also
// be in the list at the top of move_all, or its planned paths are all left in place.
constexpr const char* kClaudeLogs = ".claude/projects";
constexpr const char* kCodexLogs = ".codex/sessions";
constexpr const char* kFileHistory = ".claude/file-history";
constexpr const char* kPluginCache = ".claude/plugins/cache";
constexpr const char* kInstalledPlugins = ".claude/plugins/installed_plugins.json";

// ---- Small file-system helpers -----------------------------------------------------------

std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// A link to a folder gives false, because lstat describes the link itself. Links higher up in the
// path are still followed.
bool real_folder(const fs::path& p) {
  const auto st = lstat_of(p);
  return st && S_ISDIR(st->st_mode);
}

// Resolves every link in the path. It fails when the path doesn't exist, so callers must decide
// what a missing path means to them.
std::optional<fs::path> real_path(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

time::Timestamp mtime_of(const struct stat& st) {
  return time::from_unix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
}

// Names and kinds of a folder's entries (links not followed), sorted by name; nothing when it
// can't be listed.
std::optional<std::vector<bulk::Entry>> entries_of(const fs::path& folder) {
  std::vector<bulk::Entry> out;
  if (!bulk::list_into(folder, out, [](std::string_view, bulk::Kind) { return false; })) return std::nullopt;
  std::ranges::sort(out, {}, &bulk::Entry::name);
  return out;
}

// The folder itself doesn't count, which keeps move_all from moving an agent's whole data folder.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
  return util::path_under(path, folder) && !util::same_path(path, folder);
}

// The extension of a file name: the text after its last dot, none when the only dot leads.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.b.jsonl" gives "jsonl", ".jsonl" gives nothing, and "a." gives an empty extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Byte sums of one walk. The old part is included in the total and covers only files that pass
// both the extension and the age test.
struct Walked {
  std::uint64_t total = 0;
  std::uint64_t old = 0;
};

// The walk behind `walk` and `dir_size`: without a cutoff nothing is a candidate.
Walked walk_tree(const fs::path& folder, std::vector<fs::path>* old, std::optional<std::string_view> ext,
                 std::optional<time::Timestamp> cutoff) {
  Walked w;
  // A root that is missing or is a link gives zero sums, the same as an empty folder.
  if (!real_folder(folder)) return w;
  std::vector<fs::path> stack{folder};
  std::vector<bulk::Entry> entries;
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    // O_NOFOLLOW matters because a folder can be replaced by a link after it was put on the stack.
    // A folder that can't be opened or listed is passed over, so its contents are missing from the
    // sums.
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || !bulk::list_fd(fd.get(), entries, [](std::string_view, bulk::Kind) { return false; })) continue;
    for (const auto& e : entries) {
      struct stat st{};
      // Looking the name up relative to the open descriptor keeps the answer tied to the folder
      // that was listed, even if its path has been renamed meanwhile.
      if (::fstatat(fd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(dir / e.name);
        continue;
      }
      const auto size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
      // The total takes in files of every extension and age, since the tests below narrow only the
      // old part. Sizes are file lengths, not disk blocks.
      w.total += size;
      if (!cutoff) continue;
      // A name without an extension compares unequal to any wanted one, so such a file is not a
      // candidate. The comparison is case-sensitive.
      if (ext && extension_of(e.name) != *ext) continue;
      // The comparison is strict: a file changed exactly at the cutoff stays.
      if (mtime_of(st) < *cutoff) {
        if (old) old->push_back(dir / e.name);
        w.old += size;
      }
    }
  }
  return w;
}

// Worked out from the current time at each call, so the cutoff used while moving is slightly later
// than the one used while planning.
time::Timestamp old_cutoff(const Env& env) { return env.now() - kOldAge; }

// The planned size of one path: a folder's total, a file's length, 0 when it's gone.
std::uint64_t planned_size(const fs::path& p) {
  const auto st = lstat_of(p);
  if (!st) return 0;
  // Logs and history are planned file by file, but an unused plugin version is planned as a whole
  // folder.
  if (S_ISDIR(st->st_mode)) return dir_size(p);
  return static_cast<std::uint64_t>(st->st_size < 0 ? 0 : st->st_size);
}

// ---- JSON helpers ------------------------------------------------------------------------

const Json* member(const Json& object, std::string_view key) {
  // The result points into the object, so it is valid only while the object lives and isn't
  // changed.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// The pointer refers to the value inside the optional. Passing a temporary, as servers does with
// read_json, works only because the pointer is used up within the same full expression; storing it
// would leave it dangling.
const Json* member(const std::optional<Json>& object, std::string_view key) {
  return object ? member(*object, key) : nullptr;
}

// A value of another JSON type counts as missing, so callers need no type check of their own.
std::optional<std::string> text_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// An object's keys in ascending byte order.
std::vector<std::string> sorted_keys(const Json& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  std::ranges::sort(keys);
  return keys;
}

// ---- Data items --------------------------------------------------------------------------

struct ItemSpec {
  // Both data and trash_plan choose their action by comparing this text. An item whose id they
  // don't name is measured but offers nothing to move.
  const char* id;
  const char* label;
  const char* folder;
  const char* what;
  // A fmt format string: "{}" receives the number of days, and a literal brace would have to be
  // doubled.
  const char* note;
};

constexpr ItemSpec kItems[] = {
    {"claude-logs", "Claude Code chat logs", kClaudeLogs,
     "Every Claude Code conversation, kept so you can resume it. Claude Code deletes chats older than 30 days by "
     "itself (the cleanupPeriodDays setting).",
     "Chats older than {} days can't be resumed after this, and they stop counting in AI week history."},
    {"codex-logs", "Codex chat logs", kCodexLogs, "Every Codex session.",
     "Sessions older than {} days can't be resumed after this."},
    {"plugin-versions", "Claude Code plugin versions", kPluginCache, "A copy of each plugin version you ever had.",
     "Only versions no plugin uses any more. Claude Code downloads one again if it needs it."},
    {"claude-vm", "Claude app's code computer", "Library/Application Support/Claude/vm_bundles",
     "The small virtual machine the Claude app runs code in.",
     "The Claude app needs it. To free it, turn off running code in the Claude app's own settings."},
    {"file-history", "Claude Code edit history", kFileHistory,
     "Copies of files before Claude Code edited them, for rewinding.",
     "Edits older than {} days can't be rewound after this."},
    {"cursor", "Cursor", ".cursor", "Cursor's extensions and settings.",
     "Cursor's own: manage extensions inside Cursor."},
};

// ---- Server inventory --------------------------------------------------------------------

constexpr std::string_view kUnencrypted = "Talks to the internet without encryption (http, not https).";
constexpr std::string_view kAlwaysNewest = "Always runs the newest version: its code can change without you knowing.";
constexpr std::string_view kKeyInCommand = "A key is part of its command line or URL.";

// Written in capitals because key_like raises each piece of a name before comparing it with these
// words as a whole.
constexpr std::string_view kKeyWords[] = {"KEY",    "PAT",        "PASS",        "AUTH",         "TOKEN",
                                          "APIKEY", "SECRET",     "PASSWD",      "BEARER",       "PASSWORD",
                                          "CREDENTIAL", "CREDENTIALS", "AUTHORIZATION"};
// For these programs the package they start says more than the program's name, so server_from
// shows the package instead.
constexpr std::string_view kRunners[] = {"npx", "uvx", "dlx", "bunx", "pnpx"};
// Options whose value is the next argument. An option missing here would have its value taken for
// the package name. The joined form "--registry=x" needs no entry, as it is one argument starting
// with a hyphen.
constexpr std::string_view kValueOptions[] = {"-p",       "-c",        "--from",     "--with",
                                              "--cache",  "--python",  "--package",  "--registry",
                                              "--index-url", "--extra-index-url"};

// Finds the shared key pattern anywhere in the text. If that pattern isn't available, nothing
// matches.
bool key_pattern_matches(std::string_view text) {
  const re2::RE2* keys = search::keys();
  return keys && re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *keys);
}

// Decides whether a text may be shown as a server's name. Besides the key pattern it catches any
// address, and a colon with an "@" somewhere after it, the shape of "user:password@host".
bool looks_secret(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return true;
  if (const std::size_t colon = text.find(':');
      colon != std::string_view::npos && text.find('@', colon + 1) != std::string_view::npos) {
    return true;
  }
  return key_pattern_matches(text);
}

bool pinned(std::string_view package) {
  const std::size_t at = package.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= package.size()) return false;
  return package[at + 1] >= '0' && package[at + 1] <= '9';
}

// Cuts the name at each character that isn't an ASCII letter or digit and looks for a whole piece
// among the key words. "api_key" has the piece "KEY" and matches, while "MONKEY" is a single piece
// and doesn't.
bool key_like(std::string_view name) {
  std::string piece;
  auto is_key_word = [&] { return std::ranges::find(kKeyWords, std::string_view(piece)) != std::end(kKeyWords); };
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      piece += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      continue;
    }
    if (is_key_word()) return true;
    piece.clear();
  }
  // The last piece has no separator after it, so it is still untested here.
  return is_key_word();
}

// The host of an address: between its first "://" and the next one, cut at the path, query or
// fragment, after any user information.
std::string_view host_of(std::string_view address) {
  std::string_view rest = address;
  if (const std::size_t p = rest.find("://"); p != std::string_view::npos) {
    rest.remove_prefix(p + 3);
    rest = rest.substr(0, rest.find("://"));
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return rest;
}

// The first argument that is neither an option nor an option's value.
std::string package_of(const std::vector<std::string>& args) {
  // With the arguments "-y", "--cache", "dir", "tool", the first is passed over as an option, the
  // second makes the loop skip "dir", and "tool" is returned. The result is empty when no plain
  // argument is left.
  bool skip = false;
  for (const auto& arg : args) {
    if (skip) {
      skip = false;
      continue;
    }
    if (std::ranges::find(kValueOptions, std::string_view(arg)) != std::end(kValueOptions)) {
      skip = true;
      continue;
    }
    if (arg.starts_with('-')) continue;
    return arg;
  }
  return {};
}

// The last component of a path text ("" for none, such as "/" or a final "..").
std::string last_component(std::string_view path) {
  // Empty and "." parts don't replace what was found before, so "/a/b/." still gives "b".
  std::string last;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") last = std::string(part);
    i = slash + 1;
  }
  return last == ".." ? std::string() : last;
}

// One value without a JSON form makes the whole enclosing table or array fail. codex_servers
// converts each server separately, so only the server holding that value is lost.
std::optional<Json> toml_to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json out = Json::object();
    for (const auto& [key, value] : *table) {
      auto converted = toml_to_json(value);
      if (!converted) return std::nullopt;
      out[std::string(key.str())] = std::move(*converted);
    }
    return out;
  }
  if (const auto* array = node.as_array()) {
    Json out = Json::array();
    for (const auto& value : *array) {
      auto converted = toml_to_json(value);
      if (!converted) return std::nullopt;
      out.push_back(std::move(*converted));
    }
    return out;
  }
  if (const auto* s = node.as_string()) return Json(s->get());
  if (const auto* i = node.as_integer()) return Json(i->get());
  if (const auto* b = node.as_boolean()) return Json(b->get());
  if (const auto* f = node.as_floating_point()) {
    // TOML allows infinity and not-a-number, which JSON can't express.
    if (!std::isfinite(f->get())) return std::nullopt;
    return Json(f->get());
  }
  return std::nullopt;  // dates and times have no JSON form
}

// Compares by name only: a local server counts as running when its shortened name occurs anywhere
// in the command of a process classed as an MCP server. Case is ignored on both sides.
void mark_running(std::vector<McpServer>& list, const std::vector<model::Process>& processes) {
  std::vector<std::string> commands;
  for (const auto& p : processes) {
    if (p.kind == model::ProcessKind::McpServer) commands.push_back(text::lower(p.command));
  }
  for (auto& s : list) {
    if (s.kind != "local") continue;
    std::string key = text::lower(s.what);
    if (const std::size_t slash = key.rfind('/'); slash != std::string::npos) key.erase(0, slash + 1);
    key = key.substr(0, key.find('@'));
    // An empty name is found in every command, so it would mark the server as running whenever any
    // MCP process exists.
    if (key.empty()) continue;
    s.running = std::ranges::any_of(commands, [&](const std::string& c) { return c.find(key) != std::string::npos; });
  }
}

}  // namespace

// ---- Records -----------------------------------------------------------------------------

json::Json to_json(const DataItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["label"] = item.label;
  j["what"] = item.what;
  j["bytes"] = item.bytes;
  j["movable_bytes"] = item.movable_bytes;
  j["movable_count"] = item.movable_count;
  j["note"] = item.note;
  return j;
}

json::Json to_json(const McpServer& server) {
  Json j = Json::object();
  j["name"] = server.name;
  j["app"] = server.app;
  j["via"] = server.via;
  j["kind"] = server.kind;
  j["what"] = server.what;
  j["running"] = server.running;
  j["flags"] = server.flags;
  return j;
}

json::Json to_json(const AgentReport& report) {
  Json servers = Json::array();
  for (const auto& s : report.servers) servers.push_back(to_json(s));
  Json data = Json::array();
  for (const auto& d : report.data) data.push_back(to_json(d));
  Json missing = Json::array();
  // Each project becomes a two-element array of name and path, not an object, so readers depend on
  // this order.
  for (const auto& [name, path] : report.no_instructions) missing.push_back(Json::array({name, path}));
  Json j = Json::object();
  j["servers"] = std::move(servers);
  j["data"] = std::move(data);
  j["no_instructions"] = std::move(missing);
  j["active_projects"] = report.active_projects;
  return j;
}

// ---- Data folders and Trash moves --------------------------------------------------------

fs::path home_of(const Env& env) {
  // An empty HOME would turn every agent path into one relative to the working folder.
  if (!env.home || env.home->empty()) return "/nonexistent";
  return *env.home;
}

// Appends the old files to the caller's list without clearing it, and returns the total bytes
// followed by the old bytes.
std::pair<std::uint64_t, std::uint64_t> walk(const Env& env, const fs::path& folder, std::vector<fs::path>& old,
                                             std::optional<std::string_view> ext) {
  const Walked w = walk_tree(folder, &old, ext, old_cutoff(env));
  return {w.total, w.old};
}

std::uint64_t dir_size(const fs::path& folder) { return walk_tree(folder, nullptr, std::nullopt, std::nullopt).total; }

// Commands and working folders go into one list because both are searched the same way for a
// plugin's path. An unknown working folder becomes an empty text, which the search passes over.
std::vector<std::string> running_paths(const Env& env) {
  std::vector<std::string> out;
  for (const auto& p : processes::scan(env, {})) {
    out.push_back(p.command);
    out.push_back(p.cwd.value_or(""));
  }
  return out;
}

std::vector<fs::path> unused_plugin_versions(const Env& env) {
  return unused_plugin_versions_in(env, running_paths(env));
}

// Returns version folders that are over seven days old and that neither an installed plugin nor a
// running process refers to. An unreadable or unexpected plugin list gives an empty result, which
// callers take as nothing to move.
std::vector<fs::path> unused_plugin_versions_in(const Env& env, const std::vector<std::string>& running) {
  const fs::path home = home_of(env);
  if (!real_folder(home / kPluginCache)) return {};
  const auto cache = real_path(home / kPluginCache);
  if (!cache) return {};

  // Every installed plugin must be understood; otherwise nothing is declared unused.
  const auto doc = read_json(home / kInstalledPlugins);
  const Json* plugins = member(doc, "plugins");
  if (!plugins || !plugins->is_object()) return {};
  std::vector<fs::path> installed;
  for (const auto& key : sorted_keys(*plugins)) {
    const Json& list = (*plugins)[key];
    if (!list.is_array()) return {};
    for (const auto& element : list) {
      const auto path = text_at(element, "installPath");
      if (!path || path->empty() || !path->starts_with('/')) return {};
      // Links are resolved so that this path can be compared with those built from the resolved
      // cache folder. An installed folder that no longer exists is kept as written.
      installed.push_back(real_path(*path).value_or(fs::path(*path)));
    }
  }
  if (installed.empty()) return {};

  // Only the first folder level below the cache that holds an installed plugin is searched: an
  // install at m/p/1.0 adds m. Other top-level folders are left alone, and the set drops repeats.
  std::set<std::string> markets;
  for (const auto& path : installed) {
    const auto rest = userfile::below(*cache, path);
    if (!rest || rest->empty()) continue;
    markets.insert((*cache / *rest->begin()).native());
  }

  const time::Timestamp cutoff = env.now() - kOldPluginAge;
  auto usable_name = [](std::string_view name) { return !name.starts_with('.') && !name.starts_with("temp_"); };
  std::vector<fs::path> unused;
  for (const auto& market : markets) {
    const auto plugins_here = entries_of(market);
    if (!plugins_here) continue;
    for (const auto& plugin : *plugins_here) {
      if (!usable_name(plugin.name) || plugin.kind != bulk::Kind::folder) continue;
      const fs::path plugin_dir = fs::path(market) / plugin.name;
      const auto versions = entries_of(plugin_dir);
      if (!versions) continue;
      for (const auto& version : *versions) {
        const fs::path dir = plugin_dir / version.name;
        const auto st = lstat_of(dir);
        // The age is that of the version folder itself, which changes when entries are added or
        // removed directly in it, not when a file deeper down is edited.
        if (!st || !S_ISDIR(st->st_mode) || !usable_name(version.name) || !(mtime_of(*st) < cutoff)) continue;
        // An overlap in either direction protects the version: the plugin may be installed in a
        // subfolder of it, or the recorded path may be a folder above it.
        const bool by_plugin = std::ranges::any_of(installed, [&](const fs::path& p) {
          return util::path_under(p, dir) || util::path_under(dir, p);
        });
        const std::string text = text::path_text(dir);
        // A plain text search, so a process using version 1.20 also protects 1.2. Such a match
        // only keeps more than needed.
        const bool by_process = std::ranges::any_of(
            running, [&](const std::string& r) { return !r.empty() && r.find(text) != std::string::npos; });
        if (!by_plugin && !by_process) unused.push_back(dir);
      }
    }
  }
  return unused;
}

std::vector<DataItem> data(const Env& env) {
  const fs::path home = home_of(env);
  std::vector<DataItem> items;
  for (const auto& spec : kItems) {
    // The format text comes from the table, hence fmt::runtime. Notes without "{}" simply ignore
    // the number.
    DataItem item{.id = spec.id,
                  .label = spec.label,
                  .what = spec.what,
                  .note = fmt::format(fmt::runtime(spec.note), kOldDays)};
    const fs::path folder = home / spec.folder;
    const std::string_view id = spec.id;
    std::vector<fs::path> old;
    if (id == "claude-logs" || id == "codex-logs" || id == "file-history") {
      // Edit history is counted whatever the file's extension, while in the log folders only
      // .jsonl files can be moved.
      const auto ext = id == "file-history" ? std::nullopt : std::optional<std::string_view>("jsonl");
      const auto [total, old_bytes] = walk(env, folder, old, ext);
      item.bytes = total;
      item.movable_bytes = old_bytes;
      item.movable_count = old.size();
    } else if (id == "plugin-versions") {
      const auto unused = unused_plugin_versions(env);
      item.bytes = dir_size(folder);
      if (item.bytes != 0) {
        for (const auto& u : unused) item.movable_bytes += dir_size(u);
        item.movable_count = unused.size();
      }
    } else {
      item.bytes = dir_size(folder);
    }
    // Folders that are missing, empty or links measure 0 and aren't listed at all.
    if (item.bytes != 0) items.push_back(std::move(item));
  }
  // Largest first; the stable sort leaves items of equal size in table order.
  std::ranges::stable_sort(items, std::greater<>{}, &DataItem::bytes);
  return items;
}

// Turns chosen item ids into paths with their present sizes, without changing anything on disk. An
// id that has nothing movable, or isn't known, adds no paths.
Plan trash_plan(const Env& env, const std::vector<std::string>& ids) {
  const fs::path home = home_of(env);
  Plan plan;
  for (const auto& id : ids) {
    std::vector<fs::path> paths;
    if (id == "claude-logs") {
      walk(env, home / kClaudeLogs, paths, "jsonl");
    } else if (id == "codex-logs") {
      walk(env, home / kCodexLogs, paths, "jsonl");
    } else if (id == "file-history") {
      walk(env, home / kFileHistory, paths, std::nullopt);
    } else if (id == "plugin-versions") {
      paths = unused_plugin_versions(env);
    }
    for (auto& p : paths) {
      const std::uint64_t size = planned_size(p);
      plan.emplace_back(std::move(p), size);
    }
  }
  return plan;
}

// Each path is judged separately: one that fails a test or can't be moved is counted as left, and
// the loop goes on. Processes are scanned once for the whole plan. The bytes reported are the
// planned sizes, not a new measurement.
Moved move_all(const Env& env, const Plan& plan) {
  const std::vector<std::string> running = running_paths(env);
  const fs::path home = home_of(env);
  Moved result;
  // The desktop's trash operation finds the Trash from the process's own home folder; moving
  // for any other home would put files into a Trash that isn't this home's.
  const bool trash_fits = util::same_path(platform::trash_home(), home);

  // The agent folders whose every step below the home folder is a real folder.
  std::vector<fs::path> accepted;
  for (const char* rel : {kClaudeLogs, kCodexLogs, kFileHistory, kPluginCache}) {
    fs::path step = home;
    bool real = true;
    for (const auto& part : fs::path(rel)) {
      step /= part;
      if (!real_folder(step)) {
        real = false;
        break;
      }
    }
    if (!real) continue;
    // The resolved form is stored because planned paths are resolved before the comparison; the
    // home folder itself may lie behind a link.
    if (auto c = real_path(step)) accepted.push_back(std::move(*c));
  }
  const auto cache = real_path(home / kPluginCache);

  for (const auto& [path, size] : plan) {
    const bool moved = [&, &path = path] {
      const auto st = lstat_of(path);
      // A link has to be refused here, since resolving it below would put its target up for moving
      // instead.
      if (!st || S_ISLNK(st->st_mode)) return false;
      const auto real = real_path(path);
      if (!real) return false;
      // Tested on the resolved path, so a link or ".." in the middle of a planned path can't lead
      // outside the accepted folders.
      if (std::ranges::none_of(accepted, [&](const fs::path& a) { return strictly_inside(*real, a); })) return false;
      if (cache && util::path_under(*real, *cache)) {
        // Plugin versions follow the plugin rule instead of the 90-day one. The plugin list is
        // read again for each path, so a version that was installed after planning stays.
        const auto unused = unused_plugin_versions_in(env, running);
        const bool still_unused = std::ranges::any_of(unused, [&](const fs::path& u) {
          const auto c = real_path(u);
          return c && *c == *real;
        });
        if (!still_unused) return false;
      } else if (!(mtime_of(*st) < old_cutoff(env))) {
        return false;
      }
      // When the Trash belongs to another home nothing is moved, and every planned path ends up
      // counted as left.
      return trash_fits && platform::move_to_trash(*real).has_value();
    }();
    if (moved) {
      result.moved += 1;
      result.bytes += size;
    } else {
      result.left += 1;
    }
  }
  return result;
}

// The data items are passed in ready-made, while servers and missing instructions are looked up
// here. Inactive projects are left out of the count and the instruction check, yet their config
// files are still read for servers.
AgentReport report_with(const Env& env, const std::vector<ProjectEntry>& projects,
                        const std::vector<model::Process>& processes, const std::vector<DataItem>& data) {
  AgentReport report;
  for (const auto& p : projects) {
    if (!p.active) continue;
    report.active_projects += 1;
    if (!instructions::has_instructions(p.path)) {
      report.no_instructions.emplace_back(util::printable(p.name), text::path_text(p.path));
    }
  }
  report.servers = servers(env, projects, processes);
  report.data = data;
  return report;
}

// ---- Server inventory --------------------------------------------------------------------

std::optional<json::Json> read_json(const fs::path& path) {
  // A missing, oversized, non-UTF-8 or malformed file gives the same empty result, so callers
  // can't tell these cases apart.
  const auto bytes = userfile::read_bounded(path, kJsonFileBytes, userfile::Links::Refuse);
  if (!bytes || !text::valid_utf8(*bytes)) return std::nullopt;
  auto parsed = json::parse(*bytes, {.duplicates = json::Duplicates::KeepLast});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::vector<std::pair<std::string, json::Json>> codex_servers(const fs::path& path) {
  const auto bytes = userfile::read_bounded(path, kCodexFileBytes, userfile::Links::Follow);
  if (!bytes || !text::valid_utf8(*bytes)) return {};
  toml::table doc;
  // toml++ reports a syntax error by throwing; a broken config then counts as one without servers.
  try {
    doc = toml::parse(*bytes);
  } catch (const std::exception&) {
    return {};
  }
  const auto* table = doc.get_as<toml::table>("mcp_servers");
  if (!table) return {};
  std::vector<std::pair<std::string, json::Json>> out;
  for (const auto& [key, value] : *table) {
    if (auto converted = toml_to_json(value)) out.emplace_back(std::string(key.str()), std::move(*converted));
  }
  std::ranges::sort(out, {}, &std::pair<std::string, json::Json>::first);
  return out;
}

// Builds one record from a config entry. An address makes the server remote and its command is
// then not shown; without one it is local. An entry that isn't an object has no fields to find and
// becomes a local server with an empty description.
McpServer server_from(std::string_view name, const json::Json& entry, std::string_view app, std::string_view via) {
  McpServer s{.name = util::printable(name), .app = std::string(app), .via = std::string(via)};

  std::string address;
  // An empty "url" counts as absent, so "serverUrl" gets its turn.
  if (auto url = text_at(entry, "url"); url && !url->empty()) {
    address = std::move(*url);
  } else if (auto server_url = text_at(entry, "serverUrl")) {
    address = std::move(*server_url);
  }
  const std::string command = text_at(entry, "command").value_or("");
  std::vector<std::string> args;
  if (const Json* a = member(entry, "args"); a && a->is_array()) {
    for (const auto& e : *a) {
      if (e.is_string()) args.push_back(e.get<std::string>());
    }
  }

  if (!address.empty()) {
    s.kind = "remote";
    const std::string_view host = host_of(address);
    const bool local_host = host.size() >= 9 && (host.starts_with("localhost") || host.starts_with("127.0.0.1"));
    if (address.starts_with("http://") && !local_host) s.flags.emplace_back(kUnencrypted);
    // Only the host is shown, because the user information, path and query of an address can carry
    // a key.
    s.what = util::printable(host);
  } else {
    s.kind = "local";
    std::string program;
    if (const auto words = text::split_white_space(command); !words.empty()) {
      const std::string_view first = words.front();
      // Keeps the first word without its folders: "/opt/bin/npx -y" becomes "npx".
      program = std::string(first.substr(first.rfind('/') == std::string_view::npos ? 0 : first.rfind('/') + 1));
    }
    const std::string package = package_of(args);
    std::string what = program;
    if (looks_secret(program)) {
      // The name goes into the report, so a program text that may hold a key is replaced by
      // neutral words.
      what = "a program";
    } else if (std::ranges::find(kRunners, std::string_view(program)) != std::end(kRunners) && !package.empty() &&
               !looks_secret(package)) {
      what = package;
      if (!pinned(package)) s.flags.emplace_back(kAlwaysNewest);
    }
    s.what = util::printable(what);
  }

  std::vector<std::string> key_names;
  for (const char* place : {"env", "headers"}) {
    const Json* object = member(entry, place);
    if (!object || !object->is_object()) continue;
    for (const auto& key : sorted_keys(*object)) {
      if (!key_like(key)) continue;
      const Json& value = (*object)[key];
      if (!value.is_string()) continue;
      const auto& v = value.get_ref<const std::string&>();
      // Blank values and references to a variable, with "${" anywhere or "$" in front, don't hold
      // the key itself. Only the names of the remaining entries reach the flag, not their values.
      if (text::trim(v).empty() || v.find("${") != std::string::npos || v.starts_with('$')) continue;
      key_names.push_back(util::printable(key));
    }
  }
  if (!key_names.empty()) {
    s.flags.push_back(fmt::format("Key written in the config file: {}.", fmt::join(key_names, ", ")));
  }

  if (std::ranges::any_of(args, key_pattern_matches) || key_pattern_matches(address)) {
    s.flags.emplace_back(kKeyInCommand);
  }
  return s;
}

// Accepts null or a value that isn't an object and then adds nothing, so the result of member can
// be passed straight in.
void servers_in(const json::Json* value, std::string_view app, std::string_view via, std::vector<McpServer>& out) {
  if (!value || !value->is_object()) return;
  for (const auto& key : sorted_keys(*value)) out.push_back(server_from(key, (*value)[key], app, via));
}

// Gathers the entries of all supported config places, noting in via where each was found. Marking
// needs the kind and description that server_from fills in, so it follows the reading.
std::vector<McpServer> servers(const Env& env, const std::vector<ProjectEntry>& projects,
                               const std::vector<model::Process>& processes) {
  const fs::path home = home_of(env);
  std::vector<McpServer> list;

  const auto claude = read_json(home / ".claude.json");
  servers_in(member(claude, "mcpServers"), "Claude Code", "your settings", list);
  if (const Json* per_project = member(claude, "projects"); per_project && per_project->is_object()) {
    for (const auto& key : sorted_keys(*per_project)) {
      servers_in(member((*per_project)[key], "mcpServers"), "Claude Code",
                 "project " + util::printable(last_component(key)), list);
    }
  }

  const auto settings = read_json(home / ".claude/settings.json");
  const auto installed = read_json(home / kInstalledPlugins);
  const Json* installed_plugins = member(installed, "plugins");
  if (const Json* enabled = member(settings, "enabledPlugins"); enabled && enabled->is_object() && installed_plugins) {
    for (const auto& key : sorted_keys(*enabled)) {
      // Only the JSON value true enables a plugin; the text "true" or a number doesn't.
      if ((*enabled)[key] != Json(true)) continue;
      const Json* versions = member(*installed_plugins, key);
      if (!versions || !versions->is_array() || versions->empty()) continue;
      // When several installs are recorded for a plugin, only the first one's folder is read.
      const auto install_path = text_at(versions->front(), "installPath");
      if (!install_path) continue;
      const auto doc = read_json(fs::path(*install_path) / ".mcp.json");
      if (!doc) continue;
      const Json* listed = member(*doc, "mcpServers");
      const std::string via = "plugin " + util::printable(key.substr(0, key.find('@')));
      // A plugin's file may wrap its servers in "mcpServers" or list them at the top level;
      // without the wrapper the whole document is read as the list.
      servers_in(listed ? listed : &*doc, "Claude Code", via, list);
    }
  }

  for (const auto& p : projects) {
    const std::string via = "project " + util::printable(p.name);
    servers_in(member(read_json(p.path / ".mcp.json"), "mcpServers"), "Claude Code", via, list);
    servers_in(member(read_json(p.path / ".cursor/mcp.json"), "mcpServers"), "Cursor", via, list);
  }

  servers_in(member(read_json(home / "Library/Application Support" / "Claude/claude_desktop_config.json"),
                    "mcpServers"),
             "Claude app", "your settings", list);
  servers_in(member(read_json(home / ".cursor/mcp.json"), "mcpServers"), "Cursor", "your settings", list);
  servers_in(member(read_json(home / ".codeium/windsurf/mcp_config.json"), "mcpServers"), "Windsurf",
             "your settings", list);
  for (const auto& [key, entry] : codex_servers(home / ".codex/config.toml")) {
    list.push_back(server_from(key, entry, "Codex", "your settings"));
  }

  mark_running(list, processes);
  // Servers with the most flags come first, then by app and name. The stable sort keeps entries
  // that tie in the order they were read.
  std::ranges::stable_sort(list, [](const McpServer& a, const McpServer& b) {
    if (a.flags.size() != b.flags.size()) return a.flags.size() > b.flags.size();
    if (a.app != b.app) return a.app < b.app;
    return a.name < b.name;
  });
  const auto repeated = std::ranges::unique(list, [](const McpServer& a, const McpServer& b) {
    return a.name == b.name && a.app == b.app && a.via == b.via;
  });
  list.erase(repeated.begin(), repeated.end());
  return list;
}

}  // namespace dustpail::agents
