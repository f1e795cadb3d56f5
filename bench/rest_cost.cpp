// The app at rest: how much processor time the program and the WebKit processes it started use
// while a person only reads the screen, on the welcome screen (a home never scanned) and on Today
// (a home with a saved scan). Goal: under 5 % of one core on each.
//
//   xvfb-run -a -s '-screen 0 1440x900x24' dbus-run-session -- ./build/bench/rest_cost_bench
//
// Each screen is a child start of this program as the app (`--app SELECTOR`: the real host, as
// the dustpail program starts it) in a temp home of its own. The child says "shown" once the
// screen's element is drawn, and "rest" once nothing on the page moves any more. The parent
// reads the processor time of the child and of every process below it from /proc at both, and
// again DUSTPAIL_BENCH_SECONDS seconds (default 20) later: the cost of the motion as the screen
// appears, and the cost at rest.
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/host/host.h"
#include "bench/support/runs.h"
#include "core/base/cache.h"
#include "core/base/startup.h"
#include "core/scan/kept.h"
#include "core/scan/scan.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- The child: the app, saying when its screen shows and when it rests --------------------

// Resolves once the selector's element exists and two frames were drawn after it.
constexpr const char* kShown = R"js(
return await new Promise((resolve) => {
  const look = () => {
    if (document.querySelector(selector)) requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)));
    else setTimeout(look, 50);
  };
  look();
});
)js";

// Resolves once every animation of the page has ended (a screen at rest moves nothing) and two
// frames were drawn after that; gives up waiting after 60 s.
constexpr const char* kAtRest = R"js(
return await new Promise((resolve) => {
  const started = performance.now();
  const look = () => {
    const moving = document.getAnimations().some((a) => a.playState === 'running');
    if (!moving || performance.now() - started > 60000) requestAnimationFrame(() => requestAnimationFrame(() => resolve(!moving)));
    else setTimeout(look, 50);
  };
  look();
});
)js";

// Runs `script` in the page with `selector` as its argument, then prints `line` (and "still
// moving" in place of "rest" when the script answered false) and calls `then`.
void run_then_say(WebKitWebView* view, const char* script, const std::string& selector, const char* line,
                  void (*then)(WebKitWebView*)) {
  struct Step {
    const char* line;
    void (*then)(WebKitWebView*);
  };
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "selector", "s", selector.c_str());
  webkit_web_view_call_async_javascript_function(
      view, script, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* step = static_cast<Step*>(data);
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool yes = value && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        std::printf("%s\n", yes ? step->line : "still moving");
        std::fflush(stdout);
        if (step->then) step->then(WEBKIT_WEB_VIEW(source));
        delete step;
      },
      new Step{line, then});
}

std::string g_selector;

int run_app(int argc, char** argv) {
  dustpail::host::Host host(dustpail::host::Options{
      .env = dustpail::Env::from_process(dustpail::scan::fresh_readings()),
      .expander = true,
      .on_loaded =
          [](std::string_view label, WebKitWebView* view) {
            if (label != "main") return;
            run_then_say(view, kShown, g_selector, "shown",
                         [](WebKitWebView* v) { run_then_say(v, kAtRest, g_selector, "rest", nullptr); });
          },
  });
  return host.run(argc, argv);
}

// ---- The parent: the processes' time --------------------------------------------------------

struct Stat {
  pid_t parent = 0;
  unsigned long long ticks = 0;  // user and system time
};

std::optional<Stat> stat_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name (field 2) may hold spaces and parentheses: the fields after it follow the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // fields[0] is the state (field 3): the parent is field 4, utime and stime fields 14 and 15.
  if (fields.size() < 13) return std::nullopt;
  return Stat{static_cast<pid_t>(std::stol(fields[1])), std::stoull(fields[11]) + std::stoull(fields[12])};
}

// The processor ticks of `root` and every process below it, by pid.
std::map<pid_t, unsigned long long> tree_ticks(pid_t root) {
  std::map<pid_t, Stat> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto s = stat_of(pid)) all[pid] = *s;
  }
  std::set<pid_t> mine = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, s] : all) {
      if (!mine.contains(pid) && mine.contains(s.parent)) grew = mine.insert(pid).second || grew;
    }
  }
  std::map<pid_t, unsigned long long> out;
  for (pid_t pid : mine) {
    if (auto it = all.find(pid); it != all.end()) out[pid] = it->second.ticks;
  }
  return out;
}

// A line of the child's output, or nothing when it ended or `limit` passed.
std::optional<std::string> read_line(int fd, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c;
  while (std::chrono::steady_clock::now() < give_up) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tick{0, 100'000};
    if (::select(fd + 1, &set, nullptr, nullptr, &tick) <= 0) continue;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

struct Screen {
  const char* name;
  const char* selector;
  bool scanned;
};

// A home for one screen: its own web data and, for Today, a project and a saved scan.
fs::path make_home(const fs::path& root, const Screen& screen) {
  const fs::path home = root / screen.name;
  for (const char* dir : {"data", "cache", "config"}) fs::create_directories(home / dir);
  if (screen.scanned) {
    const fs::path project = home / "code" / "app";
    fs::create_directories(project / "node_modules" / "left-pad");
    std::ofstream(project / "package.json") << "{\"name\":\"app\"}\n";
    std::ofstream(project / "node_modules" / "left-pad" / "index.js") << "module.exports = 1;\n";
    const dustpail::Env env = dustpail::Env::for_home(home, dustpail::scan::fresh_readings());
    dustpail::scan::Options options{.env = env, .roots = {home / "code"}};
    dustpail::state::save_cache(env, dustpail::scan::scan(options));
  }
  return home;
}

// What one screen cost: the seconds it moved after showing, the cores used meanwhile, and the
// cores used over the seconds at rest after that.
struct Cost {
  double moved = 0, moving = 0, rest = 0;
};

// The cores used by `root` and the processes below it between two readings `wall` seconds apart.
double cores_between(const std::map<pid_t, unsigned long long>& before, const std::map<pid_t, unsigned long long>& after,
                     double wall) {
  unsigned long long used = 0;
  for (const auto& [p, ticks] : after) {
    const auto was = before.find(p);
    used += ticks - (was == before.end() ? 0 : std::min(was->second, ticks));
  }
  return wall > 0 ? static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall : 0;
}

std::variant<Cost, std::string> measure(const char* self, const fs::path& home, const Screen& screen,
                                        std::uint64_t seconds) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("DUSTPAIL_STATE=")) continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) return std::string("No pipe.");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string selector = screen.selector;
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--app"), selector.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::string("The app didn't start.");
  }
  std::variant<Cost, std::string> result = std::string("The app's screen didn't show within 120 s.");
  if (read_line(out[0], std::chrono::seconds(120)) == std::string("shown")) {
    const auto shown = tree_ticks(pid);
    const auto shown_at = std::chrono::steady_clock::now();
    const auto line = read_line(out[0], std::chrono::seconds(90));
    if (line == std::string("rest")) {
      const auto rest = tree_ticks(pid);
      const auto rest_at = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const auto end = tree_ticks(pid);
      const auto end_at = std::chrono::steady_clock::now();
      const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
      Cost cost;
      cost.moved = secs(shown_at, rest_at);
      cost.moving = cores_between(shown, rest, cost.moved);
      cost.rest = cores_between(rest, end, secs(rest_at, end_at));
      result = cost;
    } else {
      result = std::string(line ? "The screen was still moving 60 s after it showed." : "The app stopped answering.");
    }
  }
  ::close(out[0]);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  if (argc > 2 && std::string(argv[1]) == "--app") {
    if (!gtk_init_check(&argc, &argv)) return 1;
    g_selector = argv[2];
    char* app_argv[] = {argv[0], nullptr};
    return run_app(1, app_argv);
  }
  if (!std::getenv("DISPLAY")) {
    std::cerr << "No display: run it as xvfb-run -a dbus-run-session -- " << argv[0] << "\n";
    return 1;
  }
  const auto seconds = dustpail::bench::env_number("DUSTPAIL_BENCH_SECONDS", 20);
  const fs::path root = fs::temp_directory_path() / fmt::format("dustpail-rest-{}", ::getpid());
  const Screen screens[] = {{"welcome", ".onb-welcome", false}, {"today", ".today-band", true}};
  int failed = 0;
  std::cout << fmt::format("processor time of the app and its WebKit processes (goal at rest: under 5 % of one core)\n");
  for (const auto& screen : screens) {
    const auto got = measure(argv[0], make_home(root, screen), screen, seconds);
    if (const auto* c = std::get_if<Cost>(&got)) {
      std::cout << fmt::format("  {:8}  moving {:4.1f} s after it showed: {:5.3f} cores; at rest over {} s: {:5.3f} cores "
                               "({:4.1f} % of one core){}\n",
                               screen.name, c->moved, c->moving, seconds, c->rest, c->rest * 100,
                               c->rest < 0.05 ? "" : "  over the goal");
    } else {
      std::cout << fmt::format("  {:8}  {}\n", screen.name, std::get<std::string>(got));
      ++failed;
    }
  }
  fs::remove_all(root);
  return failed == 0 ? 0 : 1;
}
