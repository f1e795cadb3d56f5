/*
 * Builds an Env from the process environment, from given variables or around one home folder, and
 * answers its questions about time, variables and state files. from_process only collects the
 * variables and leaves the rest to from_vars; for_home fills the fields directly and consults none
 * of the DUSTPAIL variables. Home is set first in both, because the default state folder and the
 * tool folders derive from it. The clock and the birth-time reader stay empty here, and while they
 * are empty the real ones answer.
 */
#include "core/base/env.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/base/text.h"
#include "core/platform/platform.h"

extern char** environ;

namespace dustpail {

namespace {

// Turns a folder name into numbers that compare part by part: "v20.11.1" gives {20, 11, 1}, which
// ranks above {9, 4, 0} although "v9" sorts after "v20" as text. A part that doesn't parse as a
// number counts as 0.
std::vector<std::uint64_t> version_key(const fs::path& dir) {
  std::string name = text::path_text(dir.filename());
  std::size_t start = 0;
  while (start < name.size() && name[start] == 'v') ++start;
  std::vector<std::uint64_t> key;
  std::string_view rest(name);
  rest.remove_prefix(start);
  for (;;) {
    const auto dot = rest.find('.');
    key.push_back(text::parse_u64(rest.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return key;
}

std::string choose_git() {
  for (const char* candidate : {"/Library/Developer/CommandLineTools/usr/bin/git",
                                "/Applications/Xcode.app/Contents/Developer/usr/bin/git",
                                "/opt/homebrew/bin/git", "/usr/local/bin/git"}) {
    struct stat st{};
    // stat follows links, so a link to a regular file counts. The fallback below is returned
    // without such a look.
    if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return "/usr/bin/git";
}

// A variable's whole number of seconds as a limit; one beyond what the clock can count means
// no limit at all.
std::optional<std::chrono::milliseconds> seconds_var(const Env& env, std::string_view name) {
  const auto text = env.var(name);
  const auto secs = text ? text::parse_u64(*text) : std::nullopt;
  if (!secs) return std::nullopt;
  // The largest number of seconds that still fits once multiplied by 1000; 90 becomes 90000 ms,
  // and anything above this limit would overflow.
  constexpr auto most = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
  return *secs > most ? std::chrono::milliseconds::max()
                      : std::chrono::milliseconds(std::chrono::seconds(static_cast<std::int64_t>(*secs)));
}

}  // namespace

std::vector<fs::path> tool_dirs_for(const std::optional<fs::path>& home) {
  std::vector<fs::path> dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
  if (home) {
    const fs::path& h = *home;
    for (const char* sub : {".local/bin", ".bun/bin", ".cargo/bin", ".volta/bin", "Library/pnpm"}) {
      dirs.push_back(h / sub);
    }
    std::vector<fs::path> versions;
    std::error_code ec;
    // A missing folder sets ec instead of throwing, and just gives no versions.
    fs::directory_iterator it(h / ".nvm/versions/node", ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        versions.push_back(it->path());
      }
    }
    std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> keyed;
    for (auto& v : versions) keyed.emplace_back(version_key(v), v);
    // Newest first: comparing with > puts {20, 11, 1} before {18, 19, 0}, and equal keys keep the
    // order of the listing.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [k, v] : keyed) dirs.push_back(v / "bin");
    // pnpm's home on Linux.
    dirs.push_back(h / ".local/share/pnpm");
    // What `go install` puts in GOPATH's default folder, and the shims of the Python and
    // multi-language version managers, which stand in for the version the person chose.
    for (const char* sub : {"go/bin", ".pyenv/shims", ".asdf/shims"}) dirs.push_back(h / sub);
  }
  // Go's own installation (go.dev's archive unpacks to /usr/local/go) and snap packages.
  dirs.emplace_back("/usr/local/go/bin");
  dirs.emplace_back("/snap/bin");
  dirs.emplace_back("/usr/bin");
  dirs.emplace_back("/bin");
  return dirs;
}

std::vector<fs::path> default_system_dirs() { return {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}; }

time::Timestamp Env::now() const { return clock ? clock() : time::now(); }

std::optional<std::int64_t> Env::birth_time(const fs::path& path) const {
  if (birth_time_reader) return birth_time_reader(path);
  // c_str() would end at the NUL, and the time of another path would be read.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  return platform::birth_time_seconds(path.c_str());
}

std::optional<std::string> Env::var(std::string_view name) const {
  const auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

std::optional<fs::path> Env::state_file(std::string_view name) const {
  if (!state_dir) return std::nullopt;
  return *state_dir / fs::path(name);
}

Env Env::from_process(KeptReadings kept) {
  Vars vars;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // Only the first = separates, so A=b=c gives A the value b=c.
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace keeps the first of two entries with the same name.
    vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return from_vars(std::move(vars), std::move(kept));
}

Env Env::from_vars(Vars vars, KeptReadings kept) {
  Env env;
  env.git_cache = std::move(kept.git);
  env.activity_cache = std::move(kept.activity);
  // This has to come before the first env.var call, which looks in env.vars.
  env.vars = std::move(vars);
  if (auto h = env.var("HOME")) env.home = fs::path(*h);
  if (auto s = env.var("DUSTPAIL_STATE")) {
    env.state_dir = fs::path(*s);
  } else if (env.home) {
    env.state_dir = *env.home / ".dustpail";
  }
  env.tool_dirs = tool_dirs_for(env.home);
  env.system_dirs = default_system_dirs();
  env.git = choose_git();
  // A value that can't be read as a number leaves the field's default in place.
  if (auto limit = seconds_var(env, "DUSTPAIL_GIT_TIMEOUT_SECS")) env.git_timeout = *limit;
  if (auto wait = seconds_var(env, "DUSTPAIL_LOCK_WAIT_SECS")) env.change_wait = *wait;
  if (env.var("DUSTPAIL_BACKGROUND_PRIORITY") == "normal") env.background = Background::normal;
  return env;
}

Env Env::for_home(const fs::path& home, KeptReadings kept, std::optional<fs::path> state_dir) {
  Env env;
  env.git_cache = std::move(kept.git);
  env.activity_cache = std::move(kept.activity);
  env.home = home;
  env.state_dir = state_dir ? std::move(state_dir) : std::optional<fs::path>(home / ".dustpail");
  env.tool_dirs = tool_dirs_for(env.home);
  env.system_dirs = default_system_dirs();
  env.git = choose_git();
  // HOME is the only variable set, so var() finds nothing else from the real environment.
  env.vars.emplace("HOME", home.native());
  env.background = Background::normal;
  return env;
}

}  // namespace dustpail
