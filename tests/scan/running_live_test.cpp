// The process listing against real processes started by the test, real ps and lsof, and the
// activity test against real repositories.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/base/model.h"
#include "core/platform/platform.h"
#include "core/scan/git.h"
#include "core/scan/kept.h"
#include "core/scan/running.h"
#include "core/scan/scan.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

using testing::RunningProgram;
using testing::TempDir;

constexpr const char* python = "/usr/bin/python3";
constexpr std::int64_t day = 86'400;

const model::Process* find(const std::vector<model::Process>& list, pid_t pid) {
  for (const auto& p : list) {
    if (p.pid == static_cast<std::uint32_t>(pid)) return &p;
  }
  return nullptr;
}

class LiveProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(python)) GTEST_SKIP() << "no " << python;
  }
};

TEST_F(LiveProcesses, HttpServerInAProjectIsADevServer) {
  TempDir dir;
  const auto root = dir / "shop";
  std::filesystem::create_directories(root / "public");
  const std::uint16_t port = testing::free_loopback_port();
  ASSERT_NE(port, 0);
  RunningProgram server({python, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"},
                    {.cwd = root / "public"});
  ASSERT_GT(server.pid(), 0);
  ASSERT_TRUE(testing::wait_for_port(port));

  model::ScanReport report;
  report.projects.push_back(model::Project{.id = "p-other", .name = "other", .path = (dir / "shopping").string()});
  report.projects.push_back(model::Project{.id = "p-shop", .name = "shop", .path = root.string()});
  const auto list = scan::running(testing::plain_env(), &report);

  const auto* p = find(list, server.pid());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, model::ProcessKind::DevServer);
  EXPECT_EQ(p->name, "python3");
  EXPECT_EQ(p->label, "http.server");
  EXPECT_EQ(p->ports, (std::vector<std::uint16_t>{port}));
  EXPECT_EQ(p->cwd, (root / "public").string());
  EXPECT_EQ(p->project_id, "p-shop");
  EXPECT_EQ(p->project_name, "shop");
  EXPECT_EQ(p->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(p->zombie);
  EXPECT_EQ(p->reason, std::nullopt);
  EXPECT_GT(p->rss_bytes, 0u);
  EXPECT_TRUE(p->started.has_value());
  EXPECT_EQ(p->command, std::string(python) + " -m http.server " + std::to_string(port) + " --bind 127.0.0.1");

  // Without a project, a listener on a port outside the usual dev-server ranges is not one.
  if ((port < 3000 || port > 5999) && (port < 8000 || port > 8999)) {
    EXPECT_EQ(find(scan::running(testing::plain_env(), nullptr), server.pid()), nullptr);
  }
}

TEST_F(LiveProcesses, ScanMarksTheProjectRunning) {
  TempDir dir;
  testing::write_file(dir / "shop/package.json", "{}\n");
  testing::write_file(dir / "blog/package.json", "{}\n");
  std::filesystem::create_directories(dir / "shop/public");
  const std::uint16_t port = testing::free_loopback_port();
  ASSERT_NE(port, 0);
  RunningProgram server({python, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"},
                    {.cwd = dir / "shop/public"});
  ASSERT_TRUE(testing::wait_for_port(port));

  scan::Options options;
  options.env = testing::plain_env();
  options.roots = {dir.path()};
  options.processes = true;
  const auto report = scan::scan(options);
  ASSERT_EQ(report.projects.size(), 2u);
  const auto* p = find(report.processes, server.pid());
  ASSERT_NE(p, nullptr);
  for (const auto& project : report.projects) {
    EXPECT_EQ(project.flags.running, project.name == "shop") << project.name;
    if (project.name == "shop") {
      EXPECT_EQ(p->project_id, project.id);
    }
  }
  EXPECT_EQ(report.summary.zombie_processes,
            static_cast<std::uint64_t>(std::ranges::count_if(report.processes, &model::Process::zombie)));

  options.processes = false;
  const auto quiet = scan::scan(options);
  EXPECT_TRUE(quiet.processes.empty());
  for (const auto& project : quiet.projects) EXPECT_FALSE(project.flags.running);
}

TEST_F(LiveProcesses, KeysOnTheCommandLineAreMasked) {
  TempDir dir;
  testing::write_file(dir / "files-mcp-server.py", "import time\ntime.sleep(120)\n");
  const std::string key = "sk-proj-Zq8vN3xT5yR7wP1mK4jH6gF2dS9aL0cB";
  RunningProgram sleeper({python, (dir / "files-mcp-server.py").string(), "--api-key", key, "--root", "/srv"});
  ASSERT_GT(sleeper.pid(), 0);

  // A narrow terminal width in the environment must not cut the command lines ps prints, so
  // the listing runs in dpcore with COLUMNS set there.
  testing::World world;
  auto vars = world.child_env();
  vars.emplace_back("COLUMNS", "40");
  nlohmann::json p;
  for (int i = 0; i < 100 && p.is_null(); ++i) {  // until the interpreter has replaced the spawned image
    const auto r = testing::run_command({DUSTPAIL_DPCORE, "processes"}, std::nullopt, vars);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto& one : nlohmann::json::parse(r.out)) {
      if (one["pid"] == sleeper.pid()) p = one;
    }
    if (p.is_null()) ::usleep(50'000);
  }
  ASSERT_FALSE(p.is_null());
  EXPECT_EQ(p["kind"], "mcp_server");
  EXPECT_EQ(p["name"], "files-mcp-server");
  EXPECT_EQ(p["command"],
            std::string(python) + " " + (dir / "files-mcp-server.py").string() + " --api-key *** --root /srv");
  EXPECT_EQ(p["command"].get<std::string>().find(key), std::string::npos);
}

TEST_F(LiveProcesses, OtherUsersProcessesAreNotListed) {
  if (!testing::is_root() || !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  const std::uint16_t port = testing::free_loopback_port();
  ASSERT_NE(port, 0);
  RunningProgram server({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", python, "-m",
                     "http.server", std::to_string(port), "--bind", "127.0.0.1"},
                    {.cwd = "/"});
  ASSERT_GT(server.pid(), 0);
  ASSERT_TRUE(testing::wait_for_port(port));

  const std::vector<processes::ProjectRef> everything = {{"root", "root", "/", model::State::Alive}};
  EXPECT_EQ(find(processes::scan(testing::plain_env(), everything), server.pid()), nullptr);
  // The same machine seen as that user does list it, so the process really was there.
  auto as_nobody = processes::live_sources(testing::plain_env());
  as_nobody.uid = 65534;
  const auto theirs = processes::scan(everything, as_nobody);
  const auto* p = find(theirs, server.pid());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ports, (std::vector<std::uint16_t>{port}));
}

// The test process becomes a child subreaper, so a server whose starting shell exits is
// adopted by it, as a terminal's servers are adopted by `systemd --user` on a desktop.
class AdoptedProcesses : public LiveProcesses {
 protected:
  void SetUp() override {
    LiveProcesses::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  }
  void TearDown() override {
    for (const pid_t pid : adopted_) testing::kill_and_reap(pid);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  }

  // Starts the script through a shell that exits at once; the script's pid once it wrote it.
  pid_t start_detached(const std::filesystem::path& script, const std::string& stdin_from) {
    const auto pid_file = script.parent_path() / (script.stem().string() + ".pid");
    testing::sh(std::string(python) + " '" + script.string() + "' '" + pid_file.string() + "' <" + stdin_from +
                " >/dev/null 2>&1 &");
    const auto text = testing::wait_for_file(pid_file);
    if (!text) return -1;
    const pid_t pid = std::stoi(*text);
    adopted_.push_back(pid);
    return pid;
  }

  std::vector<pid_t> adopted_;
};

TEST_F(AdoptedProcesses, McpServerWhoseAppIsGone) {
  TempDir dir;
  const auto script = dir / "notes-mcp.py";
  testing::write_file(script,
                      "import os, sys, time\n"
                      "open(sys.argv[1], 'w').write(str(os.getpid()) + '\\n')\n"
                      "time.sleep(120)\n");
  const auto fifo = dir / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Keep the FIFO open on our side, so the server's open of it does not wait for a writer.
  const int keep = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(keep, 0);

  const pid_t piped = start_detached(script, fifo.string());
  const auto script2 = dir / "tasks-mcp.py";
  std::filesystem::copy_file(script, script2);
  const pid_t plain = start_detached(script2, "/dev/null");
  ASSERT_GT(piped, 0);
  ASSERT_GT(plain, 0);

  const auto list = processes::scan(testing::plain_env(), {});
  ::close(keep);
  const auto* a = find(list, piped);
  const auto* b = find(list, plain);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(a->kind, model::ProcessKind::McpServer);
  EXPECT_TRUE(a->zombie);
  EXPECT_EQ(a->reason, "the app that started it is closed");
  EXPECT_FALSE(b->zombie);
  EXPECT_EQ(b->reason, "runs on its own (systemd, an autostart entry or nohup)");
}

TEST_F(LiveProcesses, OrphansAreAdoptedByInitOrTheUsersServiceManager) {
  const auto uid = static_cast<uid_t>(::getuid());
  EXPECT_TRUE(platform::adopts_orphans(0, uid));
  EXPECT_TRUE(platform::adopts_orphans(1, uid));
  EXPECT_FALSE(platform::adopts_orphans(static_cast<std::uint32_t>(::getpid()), uid));  // not a subreaper

  // A process that calls itself "systemd --user", as the per-user service manager does.
  RunningProgram manager({python, "-c",
                      "import os, sys; os.execv(sys.executable, ['/usr/lib/systemd/systemd', '-c', "
                      "'import time; time.sleep(120)', '--user'])"});
  RunningProgram other({python, "-c", "import time; time.sleep(120)", "--user"});
  ASSERT_GT(manager.pid(), 0);
  const auto pid = static_cast<std::uint32_t>(manager.pid());
  bool adopted = false;
  for (int i = 0; i < 200 && !adopted; ++i) {  // until the exec has happened
    adopted = platform::adopts_orphans(pid, uid);
    if (!adopted) ::usleep(20'000);
  }
  EXPECT_TRUE(adopted);
  EXPECT_FALSE(platform::adopts_orphans(pid, uid + 1));  // someone else's manager
  EXPECT_FALSE(platform::adopts_orphans(static_cast<std::uint32_t>(other.pid()), uid));
  EXPECT_FALSE(platform::adopts_orphans(4'000'000'000u, uid));  // no such process
}

// ---- The activity test --------------------------------------------------------------------

TEST(RecentlyActive, CommitsAndFileTimes) {
  const std::int64_t now = testing::now_seconds();
  TempDir dir;
  auto env = testing::plain_env();
  env.activity_cache = std::make_shared<processes::ActivityCache>();

  // Last committed 20 days ago and touched 15 days ago: false on every call, computed every time.
  const auto old = dir / "old";
  testing::GitRepo old_repo(old);
  old_repo.commit("start", now - 20 * day, {{"main.py", "print(1)\n"}});
  testing::set_mtime(old / "main.py", now - 15 * day);
  EXPECT_FALSE(processes::recently_active(env, old.string()));
  EXPECT_FALSE(processes::recently_active(env, old.string()));

  // A commit 13 days ago counts although every file is older.
  const auto committed = dir / "committed";
  testing::GitRepo repo(committed);
  repo.commit("start", now - 13 * day, {{"app.js", "x\n"}});
  testing::set_mtime(committed / "app.js", now - 30 * day);
  EXPECT_TRUE(processes::recently_active(env, committed.string()));

  // Files in dependency folders and logs don't count.
  const auto deps = dir / "deps";
  testing::write_file(deps / "src/a.ts", "a\n");
  testing::set_mtime(deps / "src/a.ts", now - 40 * day);
  testing::write_file(deps / "node_modules/x/index.js", "x\n");
  testing::write_file(deps / "debug.log", "x\n");
  EXPECT_FALSE(processes::recently_active(env, deps.string()));

  // A file changed 10 days ago: true, and the second call comes from the cache without git.
  const auto recent = dir / "recent";
  testing::write_file(recent / "index.html", "<p>\n");
  testing::set_mtime(recent / "index.html", now - 10 * day);
  EXPECT_TRUE(processes::recently_active(env, recent.string()));
  const auto started = git::processes_started();
  EXPECT_TRUE(processes::recently_active(env, recent.string()));
  EXPECT_EQ(git::processes_started(), started);
  EXPECT_FALSE(processes::recently_active(env, old.string()));
  EXPECT_GT(git::processes_started(), started);
}

// A project in `dir` last worked on three days ago.
fs::path worked_on_lately(const TempDir& dir) {
  const auto project = dir / "project";
  testing::GitRepo repo(project);
  repo.commit("start", testing::now_seconds() - 3 * day, {{"app.js", "x\n"}});
  return project;
}

// Each Env keeps its own readings: two worlds in one process never answer from each other's.
TEST(RecentlyActive, EachEnvKeepsItsOwn) {
  TempDir dir;
  const auto project = worked_on_lately(dir);
  auto first = testing::plain_env();
  first.activity_cache = std::make_shared<processes::ActivityCache>();
  auto second = testing::plain_env();
  second.activity_cache = std::make_shared<processes::ActivityCache>();

  EXPECT_TRUE(processes::recently_active(first, project.string()));
  const auto before_second = git::processes_started();
  EXPECT_TRUE(processes::recently_active(second, project.string()));
  EXPECT_GT(git::processes_started(), before_second) << "the second world answered from the first one's reading";

  // A copy of an Env shares its readings.
  const auto copy = first;
  const auto before_copy = git::processes_started();
  EXPECT_TRUE(processes::recently_active(copy, project.string()));
  EXPECT_EQ(git::processes_started(), before_copy);
}

// A listing of the running processes keeps what it finds in the Env's kept readings. However a
// world's Env is made (as the program and the command-line tools make it, as a test makes a
// world), it carries its own, so a reading after the listing's comes from them without git; an
// Env made without them, as it says, or field by field keeps nothing, and every reading asks git
// again.
TEST(RecentlyActive, AListingKeepsItsFindingsInTheEnv) {
  TempDir dir;
  const auto project = worked_on_lately(dir);
  const testing::World world;
  struct Case {
    std::string how;
    Env env;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"from_vars", Env::from_vars({{"HOME", dir.path().string()}}, scan::fresh_readings()), true},
      {"for_home", Env::for_home(dir.path(), scan::fresh_readings()), true},
      {"test world", world.env(), true},
      {"none", Env::for_home(dir.path(), KeptReadings::none()), false},
      {"field by field", Env{}, false},
  };
  for (const auto& [how, env, kept] : cases) {
    EXPECT_EQ(env.git_cache != nullptr, kept) << how;
    EXPECT_EQ(env.activity_cache != nullptr, kept) << how;
    EXPECT_TRUE(processes::live_sources(env).recently_active(project.string())) << how;
    const auto before = git::processes_started();
    EXPECT_TRUE(processes::recently_active(env, project.string())) << how;
    EXPECT_EQ(git::processes_started() == before, kept)
        << how << (kept ? ": the listing's finding was not kept in the Env" : ": a finding was kept without readings");
  }
  EXPECT_NE(cases[0].env.activity_cache, cases[1].env.activity_cache);
  EXPECT_NE(cases[0].env.git_cache, cases[1].env.git_cache);
  EXPECT_NE(cases[1].env.activity_cache, cases[2].env.activity_cache);
  EXPECT_NE(cases[1].env.git_cache, cases[2].env.git_cache);
}

}  // namespace
}  // namespace dustpail
