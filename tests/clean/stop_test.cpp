// Stopping processes against real processes the test starts (and reaps, as a shell would),
// real ps, and a real stop log; and the plan's target matching.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/env.h"
#include "core/base/result.h"
#include "core/base/time.h"
#include "core/clean/stop.h"
#include "core/scan/kept.h"
#include "core/scan/processes.h"
#include "core/scan/running.h"
#include "tests/clean/fixture.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
using model::Process;
using model::ProcessKind;

constexpr const char* python = "/usr/bin/python3";
// For tests in which a process sits out the whole grace or none should be signalled; long enough
// for sleep to end on SIGTERM, short enough not to slow the run.
constexpr auto kShortGrace = std::chrono::milliseconds(300);

// Signal 0 delivers nothing and only asks whether the process could be signalled. A zombie still
// answers yes, so this alone doesn't show that a program is running.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits until the process is a zombie (its state in /proc/PID/stat is "Z").
bool ended(pid_t pid) {
  // At most 3000 tries of 10 ms, about 30 seconds, before giving up with false.
  for (int i = 0; i < 3000; ++i) {
    const std::string stat = t::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    // The stat line looks like "412 (sleep) Z 1 ...". The name in the brackets may itself hold a
    // closing bracket, so the last one is sought, and the state letter stands two characters after
    // it.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    ::usleep(10'000);
  }
  return false;
}

// A final newline ends the last line and doesn't start an empty one: "a\nb\n" gives two lines.
// Empty lines in between are kept, so a stray blank line in the log would show.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    // Without a further newline, nl - start is a huge count, which substr cuts down to the rest of
    // the text.
    out.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// Gives each test a temporary home, an environment on it with a stopped clock, and a log path
// inside it. A test starts real processes, describes them with record(), hands those to stop_all
// and then compares the results with log_lines().
class Stopping : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all, so no test here meets a
    // half-built environment.
    if (!fs::exists(python)) GTEST_SKIP() << "no " << python;
    env_ = Env::for_home(home_.path(), scan::fresh_readings());
    // With the clock fixed, the time in the log can be compared as text: these seconds and
    // 250,000,000 ns print as 2023-11-14T22:13:20.250Z.
    env_.clock = [] { return time::from_unix(1'700'000'000, 250'000'000); };
    log_ = home_ / ".dustpail" / "stops.jsonl";
  }

  // The record a scan would have made of a running process.
  Process record(pid_t pid, const std::string& name = "web",
                 std::optional<std::string> project = std::string("shop")) const {
    // The command and start time come from the same readers that the stop uses for its comparison.
    // Tests that want a mismatch change one field of such a record afterwards, so that field alone
    // causes the refusal.
    const auto pid32 = static_cast<std::uint32_t>(pid);
    const auto table = stop::live_processes(env_);
    const auto row = table.find(pid32);
    // An EXPECT, because googletest's ASSERT macros return without a value and can't be used in a
    // function that returns one. The row is therefore checked again before it is used.
    EXPECT_NE(row, table.end()) << "pid " << pid << " isn't in the process table";
    Process p;
    p.pid = pid32;
    p.kind = ProcessKind::DevServer;
    p.name = name;
    p.project_name = std::move(project);
    if (row != table.end()) p.command = processes::stored_command(row->second.command);
    // If no start time is found, p.started stays unset, which the stop treats as a reason to
    // refuse.
    const auto started = processes::start_times(env_, {pid32});
    if (const auto it = started.find(pid32); it != started.end()) p.started = it->second;
    return p;
  }

  // No log file means no lines. A line that isn't valid JSON throws out of parse and fails the
  // test, so each line must be a complete record on its own.
  std::vector<nlohmann::json> log_lines() const {
    std::vector<nlohmann::json> out;
    if (!fs::exists(log_)) return out;
    for (const auto& line : lines_of(t::read_file(log_))) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // A python program that ignores SIGTERM once it has said so in `ready`.
  std::vector<std::string> stubborn(const fs::path& ready) const {
    // The order inside the script matters: the ready file is written after SIGTERM is ignored, so
    // a test that has seen the file knows the signal can't end the process any more.
    return {python, "-c",
            "import signal, sys, time\n"
            "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
            "open(sys.argv[1], 'w').write('ready\\n')\n"
            "time.sleep(300)\n",
            ready.string()};
  }

  t::TempDir home_;
  Env env_;
  fs::path log_;
};

TEST_F(Stopping, PoliteStopIsLoggedWithItsKeysInOrderAndPrivately) {
  t::Reaped server({"/bin/sleep", "300"});
  ASSERT_GT(server.pid(), 0);
  const Process p = record(server.pid());

  // The three seconds are an upper limit, as sleep ends on SIGTERM at once.
  const auto results = stop::stop_all(env_, {p}, log_, std::chrono::seconds(3));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]) << results[0].error();
  EXPECT_EQ(*results[0], stop::How::Stopped);
  EXPECT_TRUE(server.wait_ended());

  // Built with ordered_json and compared as text, so the order of the keys is checked as well as
  // their values; a plain json object would sort them.
  const std::string expected_planned = nlohmann::ordered_json{{"ts", "2023-11-14T22:13:20.250Z"},
                                                              {"status", "planned"},
                                                              {"pid", p.pid},
                                                              {"name", "web"},
                                                              {"project", "shop"},
                                                              {"command", p.command}}
                                           .dump();
  const auto lines = lines_of(t::read_file(log_));
  // Two lines for one process: the plan, then the outcome.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], expected_planned);
  auto stopped = nlohmann::ordered_json::parse(lines[1]);
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_FALSE(stopped.contains("reason"));
  EXPECT_TRUE(t::read_file(log_).ends_with("\n"));
  struct stat st{};
  ASSERT_EQ(::stat(log_.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits in view as well. The log holds command lines, so
  // only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Both are signalled first and then wait out the same 300 ms; whoever is left at the end gets
// SIGKILL. Results keep the order of the request, whichever process ended first.
TEST_F(Stopping, OneSharedGraceThenTheStubbornOneIsKilled) {
  const fs::path ready = home_ / "ready";
  t::Reaped deaf(stubborn(ready));
  t::Reaped polite({"/bin/sleep", "300"});
  // Without this wait SIGTERM could arrive before python has set it to be ignored, and the process
  // would count as stopped instead of killed.
  ASSERT_TRUE(t::wait_for_file(ready));
  const Process deaf_p = record(deaf.pid(), "deaf", std::nullopt);
  const Process polite_p = record(polite.pid(), "polite");

  const auto results = stop::stop_all(env_, {deaf_p, polite_p}, log_, kShortGrace);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0]) << results[0].error();
  EXPECT_EQ(*results[0], stop::How::Killed);
  ASSERT_TRUE(results[1]) << results[1].error();
  EXPECT_EQ(*results[1], stop::How::Stopped);
  EXPECT_TRUE(deaf.wait_ended());
  EXPECT_TRUE(polite.wait_ended());

  std::vector<std::pair<std::string, std::uint32_t>> seen;
  for (const auto& l : log_lines()) seen.emplace_back(l["status"], l["pid"]);
  // Both plans are logged before either outcome. The outcomes follow the order of the request, so
  // "killed" comes first although the polite process ended sooner.
  const std::vector<std::pair<std::string, std::uint32_t>> want = {
      {"planned", deaf_p.pid}, {"planned", polite_p.pid}, {"killed", deaf_p.pid}, {"stopped", polite_p.pid}};
  EXPECT_EQ(seen, want);
  // A process without a project keeps the key with a null value, so the planned lines all have the
  // same shape.
  EXPECT_TRUE(log_lines()[0]["project"].is_null());
}

TEST_F(Stopping, ARuntimeGoesWithItsChildTheChildFirst) {
  // A runtime that, told to stop, waits for its child and writes down how the child ended.
  const fs::path ready = home_ / "ready";
  const fs::path child_end = home_ / "child-end";
  // The handler waits for the child but never signals it. If only the runtime were told to stop,
  // it would hang in child.wait() past the grace and end up killed, so the result "stopped"
  // depends on the child being signalled too.
  t::Reaped runtime({python, "-c",
                     "import signal, subprocess, sys, time\n"
                     "child = subprocess.Popen(['/bin/sleep', '300'])\n"
                     "def bye(*_):\n"
                     "    open(sys.argv[2], 'w').write(str(child.wait()) + '\\n')\n"
                     "    sys.exit(0)\n"
                     "signal.signal(signal.SIGTERM, bye)\n"
                     "open(sys.argv[1], 'w').write(str(child.pid) + '\\n')\n"
                     "time.sleep(300)\n",
                     ready.string(), child_end.string()});
  const auto ready_text = t::wait_for_file(ready);
  ASSERT_TRUE(ready_text);
  // The file holds the child's pid and a newline; stoi stops at the newline.
  const pid_t child = std::stoi(*ready_text);
  ASSERT_TRUE(alive(child));
  const Process p = record(runtime.pid());
  // Checks the premise: the recorded command must count as a runtime, or this test would say
  // nothing about stopping one together with its child.
  ASSERT_TRUE(processes::is_runtime(processes::program_of(p.command).program));

  const auto results = stop::stop_all(env_, {p}, log_, std::chrono::seconds(3));
  ASSERT_TRUE(results[0]) << results[0].error();
  EXPECT_EQ(*results[0], stop::How::Stopped);
  EXPECT_TRUE(runtime.wait_ended());
  // The child ended by our SIGTERM (python reports a signal death as its negative number),
  // not by anything its parent did.
  EXPECT_EQ(t::read_file(child_end), "-15\n");
  // The runtime's own wait() collected the child, so its pid is gone altogether and not left as a
  // zombie.
  EXPECT_FALSE(alive(child));
}

// Dev servers whose parent never waits for them: once stopped, each stays in the process
// table as a zombie until that parent goes. It has ended all the same; one that had already
// ended before the stop is told apart.
TEST_F(Stopping, AStoppedProcessItsParentNeverCollectsHasStopped) {
  const fs::path ready = home_ / "ready";
  // Three children in the order polite, deaf, gone. The third is killed by the parent straight
  // away, and as nobody waits for it, it stays a zombie from then on.
  t::Reaped parent({python, "-c",
                    "import subprocess, sys, time\n"
                    "kids = [subprocess.Popen(['/bin/sleep', '300']) for _ in range(3)]\n"
                    "kids[2].kill()\n"
                    "open(sys.argv[1], 'w').write(' '.join(str(k.pid) for k in kids) + '\\n')\n"
                    "time.sleep(300)\n",
                    ready.string()});
  const auto ready_text = t::wait_for_file(ready);
  ASSERT_TRUE(ready_text);
  std::istringstream ids(*ready_text);
  pid_t polite = 0, deaf = 0, gone = 0;
  ids >> polite >> deaf >> gone;
  ASSERT_TRUE(polite > 0 && deaf > 0 && gone > 0) << *ready_text;
  const Process polite_p = record(polite, "web");
  const Process deaf_p = record(deaf, "api");
  // Taken from a live process with only the pid changed, so it has a command and a start time. The
  // answer must still be "already exited" and not a complaint that these don't match.
  Process gone_p = polite_p;
  gone_p.pid = static_cast<std::uint32_t>(gone);
  // The parent's kill() returns before the child has necessarily ended, so the zombie state is
  // waited for.
  ASSERT_TRUE(ended(gone));
  // A suspended process keeps SIGTERM pending: only SIGKILL ends it.
  ASSERT_EQ(::kill(deaf, SIGSTOP), 0);

  // If being listed in the process table counted as running, the polite one would seem to outlast
  // the grace and be reported as killed.
  const auto results = stop::stop_all(env_, {polite_p, deaf_p, gone_p}, log_, kShortGrace);
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0]) << results[0].error();
  EXPECT_EQ(*results[0], stop::How::Stopped);
  ASSERT_TRUE(results[1]) << results[1].error();
  EXPECT_EQ(*results[1], stop::How::Killed);
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error(), "already exited");
  // Both are still there, uncollected, and nothing of them runs.
  EXPECT_TRUE(alive(polite));
  // Signal 0 still reaches both, which proves that the parent hasn't collected them and that the
  // results above came from zombies.
  EXPECT_TRUE(alive(deaf));
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  for (const auto& l : log_lines()) seen.emplace_back(l["status"], l["pid"]);
  // Refusals are logged in the first pass, among the plans, and the outcomes follow once the grace
  // is over.
  const std::vector<std::pair<std::string, std::uint32_t>> want = {{"planned", polite_p.pid},
                                                                   {"planned", deaf_p.pid},
                                                                   {"skipped", gone_p.pid},
                                                                   {"stopped", polite_p.pid},
                                                                   {"killed", deaf_p.pid}};
  EXPECT_EQ(seen, want);
}

// Each record differs from a stoppable one in one respect, and three live processes are shared
// among them. The process under test itself is in the list as well, so a missing refusal would end
// the test run.
TEST_F(Stopping, EachRefusalHasItsReasonAndItsLogLine) {
  // The three durations differ so that the commands do too, and no process could pass for another
  // by its command line.
  t::Reaped a({"/bin/sleep", "301"});
  t::Reaped b({"/bin/sleep", "302"});
  t::Reaped c({"/bin/sleep", "303"});
  t::Reaped gone({"/bin/true"});
  // Ended and collected, so its pid has left the process table, unlike the zombie in the test
  // before.
  ASSERT_TRUE(gone.wait_ended());

  // The record is made from a live process because record() needs a row in the table; only then is
  // the pid replaced.
  Process exited = record(a.pid());
  exited.pid = static_cast<std::uint32_t>(gone.pid());
  Process other_program = record(a.pid());
  other_program.command = "/bin/sleep 999";
  // Without a start time, the same pid and command could still belong to a later process, so that
  // match isn't enough.
  Process no_start = record(b.pid());
  no_start.started.reset();
  Process other_start = record(c.pid());
  other_start.started = "Thu Jan  1 00:00:00 1970";
  // The record is accurate in every field; the refusal comes from the pid being our own.
  Process self = record(::getpid(), "dustpail");
  Process model = record(a.pid(), "ollama");
  // The pid, command and start time are genuine, so the kind alone has to lead to the refusal.
  model.kind = ProcessKind::ModelServer;
  Process container = record(b.pid(), "Docker");
  container.kind = ProcessKind::Docker;

  // A process of another user: as root one we start under nobody, otherwise init's.
  std::optional<t::Reaped> foreign;
  Process theirs;
  if (t::is_root()) {
    foreign.emplace(std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", "/bin/sleep", "304"});
    ASSERT_GT(foreign->pid(), 0);
    // setpriv replaces itself with sleep; wait until the table shows the new owner.
    for (int i = 0; i < 500; ++i) {
      // Until the user changes and sleep takes over, the table shows root and setpriv's command
      // line. A record made then would hold the wrong command. The wait is 500 times 10 ms, five
      // seconds at most.
      const auto table = stop::live_processes(env_);
      const auto row = table.find(static_cast<std::uint32_t>(foreign->pid()));
      if (row != table.end() && row->second.uid == 65534) break;
      ::usleep(10'000);
    }
    theirs = record(foreign->pid());
  } else {
    theirs = record(1);
  }

  // The two kinds that leave no log line come last, so line i of the log belongs to list[i] and
  // reasons[i] in the loop below.
  const std::vector<Process> list = {exited, theirs, other_program, self, no_start, other_start, model, container};
  const auto results = stop::stop_all(env_, list, log_, kShortGrace);
  const std::vector<std::string> reasons = {
      "already exited",
      "not your process",
      "that pid is now a different program",
      "not stoppable",
      "start time unknown, can't be sure it's the same process",
      "that pid is now a different process",
      "DustPail doesn't stop this kind of process",
      "DustPail doesn't stop this kind of process",
  };
  ASSERT_EQ(results.size(), reasons.size());
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    ASSERT_FALSE(results[i]) << i;
    EXPECT_EQ(results[i].error(), reasons[i]) << i;
  }

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 6u);  // none for the model server and the container
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["status"], "skipped");
    EXPECT_EQ(lines[i]["pid"], list[i].pid);
    EXPECT_EQ(lines[i]["reason"], reasons[i]);
  }
  EXPECT_TRUE(alive(a.pid()));
  EXPECT_TRUE(alive(b.pid()));
  EXPECT_TRUE(alive(c.pid()));
  // An uncollected dead process would also pass alive(), so the three are asked directly whether
  // they have ended.
  EXPECT_FALSE(a.ended() || b.ended() || c.ended());
}

TEST_F(Stopping, ALogThatCannotBeWrittenStopsNothing) {
  // A plain file where the log's folder should be makes opening the log fail with ENOTDIR, for
  // root as well, which a folder without write permission wouldn't.
  t::write_file(home_ / "not-a-folder", "x");
  const fs::path log = home_ / "not-a-folder" / "stops.jsonl";
  t::Reaped a({"/bin/sleep", "300"});
  t::Reaped b({"/bin/sleep", "300"});
  // Refused before its log line matters: it keeps its own reason even though that refusal can't be
  // written down either.
  Process stale = record(b.pid());
  stale.started = "Thu Jan  1 00:00:00 1970";

  const auto results = stop::stop_all(env_, {record(a.pid()), stale}, log, kShortGrace);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error(),
            "log can't be written (" + FileError::from_errno(ENOTDIR).text + "), not stopping");
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error(), "that pid is now a different process");
  // The plan has to be in the log before a signal is sent, so a failed write leaves the process
  // running.
  EXPECT_TRUE(alive(a.pid()));
  EXPECT_FALSE(a.ended());
}

TEST_F(Stopping, ALinkAtTheLogsPlaceIsRefused) {
  // The link's target exists and is empty, so anything written through the link would show up in
  // it.
  t::write_file(home_ / "elsewhere", "");
  fs::create_directories(log_.parent_path());
  fs::create_symlink(home_ / "elsewhere", log_);
  t::Reaped a({"/bin/sleep", "300"});
  const auto results = stop::stop_all(env_, {record(a.pid())}, log_, kShortGrace);
  ASSERT_FALSE(results[0]);
  // Only the start is compared, as the text in the brackets comes from the system's error.
  EXPECT_TRUE(results[0].error().starts_with("log can't be written ("));
  EXPECT_EQ(t::read_file(home_ / "elsewhere"), "");
  EXPECT_FALSE(a.ended());
}

TEST(StopTable, ARuntimesFamilyLeavesUsOut) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  // Ids far from ours: the runtime, its child and grandchild, another user's child, and us
  // (started from the runtime, as "npm run" would start the program) with a child of our own.
  const std::uint32_t base = self > 1000 ? 100 : self + 100;
  // Each row is the command, the parent's pid and the user id.
  const stop::Table table = {
      {base, {"npm run dev", 1, 501}},
      {base + 1, {"node server.js", base, 501}},
      {base + 2, {"esbuild --service", base + 1, 501}},
      {base + 3, {"sudo thing", base, 0}},
      {self, {"dustpail", base, 501}},
      {base + 4, {"ps -axo", self, 501}},
      {base + 5, {"unrelated", 1, 501}},
  };
  // Three remain: the runtime, its child and its grandchild. The child of user 0 is left out, we
  // are left out together with our own child, and base + 5 has another parent.
  const auto set = stop::family(base, table, 501);
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.back(), base);
  // Gives an id's position in the set. An absent id gives set.size(), which is 3 here, so the
  // comparisons below fail if the child or the grandchild is missing.
  const auto at = [&](std::uint32_t id) { return std::find(set.begin(), set.end(), id) - set.begin(); };
  // Descendants come before their parents, down to the runtime at the end, so a child gets its
  // signal before its parent can react.
  EXPECT_LT(at(base + 2), at(base + 1));
  EXPECT_LT(at(base + 1), at(base));
  // Asked about ourselves, it returns nothing at all, not even the child we started.
  EXPECT_EQ(stop::family(self, table, 501), std::vector<std::uint32_t>{});
}

// The columns are pid, parent, user id and then the command. A row needs three readable numbers,
// so "abc" and "9 1" are dropped, but the command may be missing and is then empty. When a pid
// appears twice, the later row replaces the earlier one.
TEST(StopTable, PsLinesAreReadWordByWord) {
  const auto table = stop::parse_live(
      "    1     0     0 /sbin/init splash\n"
      "  412     1  1000 node   /srv/app/server.js  --port 3000\n"
      "  +77     1  1000\n"
      "  abc     1  1000 nope\n"
      "  412     1  1001 replaced\n"
      "  9 1\n");
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at(1), (stop::Live{"/sbin/init splash", 0, 0}));
  EXPECT_EQ(table.at(412), (stop::Live{"replaced", 1, 1001}));
  EXPECT_EQ(table.at(77), (stop::Live{"", 1, 1000}));
}

// A target is compared with the name, the project and the pid. With no targets, everything
// stoppable is planned. Model servers and Docker are never planned, even when named, so "14" and
// "ollama" come back as unmatched.
TEST(StopPlan, TargetsMatchWholeTextsRegardlessOfCase) {
  const std::vector<Process> running = {
      t::process_record(10, "web", std::nullopt, ProcessKind::DevServer),
      t::process_record(11, "vite", std::string("WEB"), ProcessKind::DevServer),
      t::process_record(12, "files-mcp", std::string("shop"), ProcessKind::McpServer),
      t::process_record(13, "headless Chrome", std::nullopt, ProcessKind::HeadlessBrowser),
      t::process_record(14, "ollama", std::string("web"), ProcessKind::ModelServer),
      t::process_record(15, "Docker", std::nullopt, ProcessKind::Docker),
  };
  const auto pids = [](const stop::Plan& p) {
    std::vector<std::uint32_t> out;
    for (const auto& x : p.processes) out.push_back(x.pid);
    return out;
  };
  struct Case {
    std::vector<std::string> targets;
    std::vector<std::uint32_t> planned;
    std::vector<std::string> unmatched;
  };
  // "Web" finds 10 by name and 11 by project, but not 14, whose project fits and whose kind
  // doesn't. "shop" and "FILES-MCP" both mean 12, which is planned once. The last row shows the
  // plan following the order of the targets, 13 before 11, and an unmatched target keeping its own
  // spelling.
  const std::vector<Case> cases = {
      {{}, {10, 11, 12, 13}, {}},
      {{"Web"}, {10, 11}, {}},
      {{"we"}, {}, {"we"}},
      {{"12"}, {12}, {}},
      {{"+12"}, {12}, {}},
      {{"shop", "FILES-MCP"}, {12}, {}},
      {{"14"}, {}, {"14"}},
      {{"ollama", "docker"}, {}, {"ollama", "docker"}},
      {{"HEADLESS CHROME", "Nothing Here", "11"}, {13, 11}, {"Nothing Here"}},
  };
  for (const auto& c : cases) {
    const auto plan = stop::plan(running, c.targets);
    EXPECT_EQ(pids(plan), c.planned) << ::testing::PrintToString(c.targets);
    EXPECT_EQ(plan.unmatched, c.unmatched) << ::testing::PrintToString(c.targets);
  }
}

}  // namespace
}  // namespace dustpail
