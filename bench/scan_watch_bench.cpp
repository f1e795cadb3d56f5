// The scan as a person meets it, through tools/cmdhost on a generated tree whose projects are
// real git repositories: how soon the first progress event comes, and what a re-scan costs,
// in the same process and after a restart. Each round, in this order:
//
//   cold       a fresh state folder (no saved report, no kept git facts), a new cmdhost,
//              `scan_start` until "scan://done"
//   re-scan    `scan_start` again in that same cmdhost
//   restart    a new cmdhost on the same state folder, `scan_start`
//
// Times run from writing the request to reading the event; git processes come from cmdhost's
// `log` control. Every report is read back with `report_get` and compared with the cold one
// (the moment, duration, disk, running processes and the score they feed left out: they belong
// to the machine, not to the tree). The projects are alive (their files are new; their commits
// are a month old), so every scan walks every folder and the reports can be compared whole: in
// dormant projects the size cache answers unchanged regenerable folders without walking them,
// and the files they share with other projects through hard links are then credited elsewhere.
// One warm-up round, not counted, fills the page cache.
//
// Environment (all optional):
//   DUSTPAIL_BENCH_TREE        a folder to build the tree in and keep (reused when it holds one)
//   DUSTPAIL_BENCH_FILES       about how many files the tree gets (default 100000)
//   DUSTPAIL_BENCH_PROJECTS    how many projects, each a git repository (default 50)
//   DUSTPAIL_BENCH_ITERATIONS  counted rounds (default 3)
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/runs.h"
#include "bench/support/tree.h"
#include "core/base/json.h"
#include "core/base/startup.h"

namespace fs = std::filesystem;
using dustpail::bench::env_number;
using dustpail::bench::LineChild;
using dustpail::json::Json;

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kCommitAgeSecs = 30 * 86'400;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One cmdhost, spoken to as the interface speaks to it.
class Host {
 public:
  explicit Host(const Env& env) : child_({DUSTPAIL_CMDHOST}, env) {}

  // Sends a line and reads until the answer with this id; events on the way go to `on_event`.
  std::optional<Json> call(const Json& line, const std::function<void(const Json&)>& on_event = {}) {
    if (!child_.send(dustpail::json::compact(line))) return std::nullopt;
    while (auto text = child_.read_line()) {
      auto msg = dustpail::json::parse(*text);
      if (!msg) continue;
      if (msg->contains("event")) {
        if (on_event) on_event(*msg);
        continue;
      }
      if ((*msg)["id"] == line["id"]) return std::move(*msg);
    }
    return std::nullopt;
  }

  // Reads until the event with this name; the others go to `on_event`.
  bool until(std::string_view name, const std::function<void(const Json&)>& on_event) {
    while (auto text = child_.read_line()) {
      auto msg = dustpail::json::parse(*text);
      if (!msg || !msg->contains("event")) continue;
      if ((*msg)["event"] == name) return true;
      on_event(*msg);
    }
    return false;
  }

  std::uint64_t git_runs() {
    const auto log = call(Json{{"id", next()}, {"control", "log"}});
    return log ? (*log)["value"].value("git", std::uint64_t{0}) : 0;
  }

  std::string next() { return fmt::format("r{}", ++serial_); }

 private:
  LineChild child_;
  int serial_ = 0;
};

struct Scan {
  double first_ms = -1;  // the first "scan://progress"
  double done_ms = -1;   // "scan://done"
  std::uint64_t git = 0;
  Json report;
  std::uint64_t repos = 0;
};

// What of a report belongs to the tree.
Json tree_part(Json report) {
  for (const char* key : {"scanned_at", "duration_ms", "machine", "processes"}) report.erase(key);
  if (report.contains("summary")) {
    report["summary"].erase("zombie_processes");
    report["summary"].erase("hoarder");
  }
  return report;
}

std::optional<Scan> scan(Host& host) {
  Scan s;
  const std::uint64_t git_before = host.git_runs();
  const auto start = Clock::now();
  const auto on_event = [&](const Json& e) {
    if (e["event"] == "scan://progress" && s.first_ms < 0) s.first_ms = ms_since(start);
    if (e["event"] == "scan://error") fmt::print(stderr, "scan://error {}\n", dustpail::json::compact(e));
  };
  const auto answer = host.call(Json{{"id", host.next()}, {"window", "main"}, {"cmd", "scan_start"}, {"args", Json::object()}},
                                on_event);
  if (!answer || !(*answer)["ok"].get<bool>()) return std::nullopt;
  if (!host.until("scan://done", on_event)) return std::nullopt;
  s.done_ms = ms_since(start);
  s.git = host.git_runs() - git_before;
  const auto report = host.call(Json{{"id", host.next()}, {"window", "main"}, {"cmd", "report_get"}, {"args", Json::object()}});
  if (!report) return std::nullopt;
  s.report = tree_part((*report)["value"]);
  for (const auto& p : s.report["projects"]) s.repos += p["flags"]["git"].get<bool>() ? 1 : 0;
  return s;
}

struct Round {
  Scan cold, again, restart;
};

std::optional<Round> round(const fs::path& state, const Env& env) {
  fs::remove_all(state);
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  Round r;
  {
    Host host(env);
    auto cold = scan(host);
    auto again = scan(host);
    if (!cold || !again) return std::nullopt;
    r.cold = std::move(*cold);
    r.again = std::move(*again);
  }
  Host host(env);
  auto restart = scan(host);
  if (!restart) return std::nullopt;
  r.restart = std::move(*restart);
  return r;
}

}  // namespace

int main() {
  dustpail::start_up();
  const dustpail::bench::TreeFolder folder;
  if (!folder.ok()) return 1;
  const fs::path& root = folder.path();
  const fs::path home = root / "home";
  if (dustpail::bench::ensure_tree(home, 100'000, 50)) {
    const std::int64_t when =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
        kCommitAgeSecs;
    fmt::print("{} git repositories\n", dustpail::bench::make_repositories(home / "projects", when));
  }
  // Settings without roots scan the home folder, which is the tree.
  const fs::path state = root / "state";
  const Env env = {{"HOME", home.string()}, {"DUSTPAIL_STATE", state.string()}, {"PATH", "/usr/bin:/bin"}};

  if (!round(state, env)) {
    fmt::print(stderr, "The warm-up scans failed.\n");
    return 1;
  }
  const auto rounds = env_number("DUSTPAIL_BENCH_ITERATIONS", 3);
  std::vector<Round> done;
  fmt::print("\n{:>5} {:>10} {:>10} {:>10} {:>10} {:>9} {:>9} {:>9}\n", "round", "first ms", "cold ms", "re-scan",
             "restart", "git cold", "git again", "git rest.");
  for (std::uint64_t i = 0; i < rounds; ++i) {
    auto r = round(state, env);
    if (!r) {
      fmt::print(stderr, "Round {} failed.\n", i + 1);
      return 1;
    }
    fmt::print("{:>5} {:>10.0f} {:>10.0f} {:>10.0f} {:>10.0f} {:>9} {:>9} {:>9}\n", i + 1, r->cold.first_ms,
               r->cold.done_ms, r->again.done_ms, r->restart.done_ms, r->cold.git, r->again.git, r->restart.git);
    done.push_back(std::move(*r));
  }

  double first = 0, cold = 0, again = 0, restart = 0, git_again = 0, git_restart = 0, git_cold = 0;
  bool same = true;
  std::uint64_t repos = 0, differing = 0;
  for (const auto& r : done) {
    first += r.cold.first_ms;
    cold += r.cold.done_ms;
    again += r.again.done_ms;
    restart += r.restart.done_ms;
    repos = r.cold.repos;
    const double n = static_cast<double>(std::max<std::uint64_t>(r.cold.repos, 1));
    git_cold += static_cast<double>(r.cold.git) / n;
    git_again += static_cast<double>(r.again.git) / n;
    git_restart += static_cast<double>(r.restart.git) / n;
    same = same && r.again.report == r.cold.report && r.restart.report == r.cold.report;
    for (const Scan* other : {&r.again, &r.restart}) {
      const auto& mine = other->report["projects"];
      const auto& cold_projects = r.cold.report["projects"];
      for (std::size_t i = 0; i < std::max(mine.size(), cold_projects.size()); ++i) {
        if (i >= mine.size() || i >= cold_projects.size() || mine[i] != cold_projects[i]) ++differing;
      }
    }
  }
  const double k = static_cast<double>(done.size());
  fmt::print("\n{} git repositories, means over {} rounds\n", repos, done.size());
  fmt::print("first progress / cold scan        = {:.3f}  (goal: at most 0.05)\n", first / cold);
  fmt::print("git runs per repository, cold     = {:.2f}\n", git_cold / k);
  fmt::print("git runs per unchanged repository = {:.2f} re-scan, {:.2f} after a restart  (goal: at most 2)\n",
             git_again / k, git_restart / k);
  fmt::print("re-scan / cold scan               = {:.3f}  (goal: at most 0.3)\n", again / cold);
  fmt::print("restart's scan / cold scan        = {:.3f}  (goal: at most 0.3)\n", restart / cold);
  fmt::print("re-scan reports equal the cold one: {}\n",
             same ? "yes" : fmt::format("NO ({} projects differ over all rounds)", differing));
  return same ? 0 : 1;
}
