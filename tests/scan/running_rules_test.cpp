// The process listing's readers of ps and lsof output, and its judgement of candidates over
// facts given directly (ages of an hour, dead projects and orphans can't be made on demand).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/scan/running.h"

namespace dustpail::processes {
namespace {

using model::ProcessKind;
using model::State;

// ---- Readers ------------------------------------------------------------------------------

TEST(ProcessTable, ReadsPsLinesAndSkipsBadOnes) {
  // Seven lines go in and two entries come out. Runs of spaces inside a command shrink to one and
  // the carriage return is dropped, so "node   server.js\r" reads back as "node server.js". Pid
  // 123 appears three times, and the values of its middle line, parent 2 and 1 KiB, must not
  // survive.
  const Table t = parse_table(
      "  123     1   501  2048    01:02:03 node   server.js\r\n"
      "124 1 501 2048\n"                    // four fields
      "125 1 x 2048 00:01 node\n"           // user id is no number
      "126 1 501 +7 00:05\n"                // no command; "+" accepted
      "127 1 4294967296 1 00:01 big uid\n"  // past 32 bits
      "123 2 501 1 00:01 replaced later\n"
      "123 1 501 2048 01:02:03 node server.js\n");
  ASSERT_EQ(t.size(), 2u);
  const auto& e = t.at(123);
  EXPECT_EQ(e.ppid, 1u);
  EXPECT_EQ(e.uid, 501u);
  EXPECT_EQ(e.rss_kib, 2048u);
  // 01:02:03 is 1 * 3600 + 2 * 60 + 3 = 3723 seconds.
  EXPECT_EQ(e.elapsed_secs, 3723u);
  EXPECT_EQ(e.command, "node server.js");
  // Five fields are enough for an entry; a missing command is kept as an empty string, while a
  // line with four fields is dropped.
  EXPECT_EQ(t.at(126).command, "");
  EXPECT_EQ(t.at(126).rss_kib, 7u);
}

TEST(ProcessTable, ElapsedTimes) {
  // The part before the dash counts days and the rest is a clock, and each is read on its own:
  // 2-00:00:10 is 2 * 86400 + 10 = 172810. An unreadable half counts as zero without spoiling the
  // other, so x-00:10 still gives 10, and 1-1:2:3:4, whose clock has four parts, still gives its
  // one day, 86400.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"05", 5},           {"02:03", 123}, {"1:02:03", 3723},    {"2-00:00:10", 172810},
      {"x-00:10", 10},     {"1:2:3:4", 0}, {"1-1:2:3:4", 86400}, {"", 0},
      {"+1-00:00", 86400}, {"-00:07", 7},  {"a:b", 0},
  };
  for (const auto& [text, secs] : cases) EXPECT_EQ(parse_etime(text), secs) << text;
}

TEST(ProcessTable, ListeningPorts) {
  // A "p" line names the process that the "n" lines after it belong to. The same port on IPv4 and
  // IPv6 is kept once, the result is sorted, and a port that is a service name or past 65535 is
  // dropped without losing its neighbours.
  const Ports p = parse_ports(
      "p42\nf12\nn*:5173\nn[::]:5173\nn127.0.0.1:3000\nn[::1]:http\n"
      "p43\nn*:65536\nn*:8080\n"
      "pnot-a-number\nn*:9999\n");
  EXPECT_EQ(p.at(42), (std::vector<std::uint16_t>{3000, 5173}));
  EXPECT_EQ(p.at(43), (std::vector<std::uint16_t>{8080}));
  // An unreadable pid becomes 0, so the port after it is not credited to process 43, which came
  // before.
  EXPECT_EQ(p.at(0), (std::vector<std::uint16_t>{9999}));
}

TEST(ProcessTable, FoldersStdinAndStartTimes) {
  // The doubled backslash is C++ escaping: the reader sees a literal \x20 in the path. That name
  // must not end up as the folder of process 11; the plain one after it does.
  const Folders f = parse_folders("p10\nfcwd\nn/home/me/app\np11\nn/a\\x20b\nn/later\n");
  EXPECT_EQ(f.at(10), "/home/me/app");
  EXPECT_EQ(f.at(11), "/later");

  // Pipes, FIFOs and Unix sockets map to true, a character device or regular file to false. The
  // "t" line alone decides, as only the first process has an "f" line.
  const StdinKinds k = parse_stdin_kinds("p1\nf0\ntPIPE\np2\ntunix\np3\ntFIFO\np4\ntCHR\np5\ntREG\n");
  EXPECT_TRUE(k.at(1));
  EXPECT_TRUE(k.at(2));
  EXPECT_TRUE(k.at(3));
  EXPECT_FALSE(k.at(4));
  EXPECT_FALSE(k.at(5));

  // Spaces around the time are trimmed, but the double space in "Jan  5" stays. A line with one
  // word or without a numeric pid gives no entry.
  const StartTimes s =
      parse_start_times("  77 Mon Dec 14 08:16:28 2026  \nlonely\nx Mon Dec\n+78   Tue Jan  5 01:00:00 2027\n");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.at(77), "Mon Dec 14 08:16:28 2026");
  EXPECT_EQ(s.at(78), "Tue Jan  5 01:00:00 2027");
}

// ---- Judgement over given facts --------------------------------------------------------------

constexpr std::uint32_t me = 501;

// A made-up machine: tests fill in the facts, list() runs the real scan over them, and
// activity_tests and asked_for_stdin record what the scan asked for.
struct World {
  Table table;
  Ports ports;
  Folders folders;
  StdinKinds stdin_kinds;
  // A process whose parent is in this set counts as an orphan. Tests that want an ordinary process
  // must therefore give it a parent other than 0 or 1.
  std::set<std::uint32_t> adopters{0, 1};
  bool active = false;
  int activity_tests = 0;
  // Replaced on each request, unlike activity_tests, which adds up over the World's life.
  std::vector<std::uint32_t> asked_for_stdin;

  void add(std::uint32_t pid, std::uint32_t ppid, std::string command, std::uint64_t elapsed = 60,
           std::uint32_t uid = me, std::uint64_t rss_kib = 100) {
    // The values go in by position, in a different order from the parameters: command, memory,
    // elapsed time, parent, user. Adding a pid again replaces its entry.
    table[pid] = TableEntry{std::move(command), rss_kib, elapsed, ppid, uid};
  }

  // The functions capture this World by pointer, so it must outlive the Sources, and facts changed
  // later are still seen.
  Sources sources() {
    Sources s;
    s.uid = me;
    s.table = [this] { return table; };
    s.listening = [this] { return ports; };
    // The requested pids are ignored, so a test can't tell from the answer which folders were
    // asked for.
    s.folders = [this](const std::vector<std::uint32_t>&) { return folders; };
    s.stdin_kinds = [this](const std::vector<std::uint32_t>& ids) {
      asked_for_stdin = ids;
      return stdin_kinds;
    };
    // The text is built from the pid, so a test can see that a start time reached the right
    // record.
    s.start_times = [](const std::vector<std::uint32_t>& ids) {
      StartTimes t;
      for (const auto id : ids) t[id] = "start of " + std::to_string(id);
      return t;
    };
    s.adopts_orphans = [this](std::uint32_t ppid) { return adopters.contains(ppid); };
    s.recently_active = [this](std::string_view) {
      ++activity_tests;
      return active;
    };
    return s;
  }

  std::vector<model::Process> list(const std::vector<ProjectRef>& projects = {}) { return scan(projects, sources()); }
};

// The pointer leads into the given list, so the list must be held in a variable while the result
// is used. It is null when the pid isn't listed.
const model::Process* find(const std::vector<model::Process>& list, std::uint32_t pid) {
  for (const auto& p : list) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

TEST(ProcessKinds, DevServersNeedARuntimeAndAServerPortOrAProject) {
  World w;
  w.add(1000, 900, "node server.js");
  w.add(900, 1, "zsh");
  w.ports[1000] = {4000};
  w.add(1001, 900, "node --inspect app.js");
  // Processes 1001 and 1002 differ only in their folder: port 9229 alone does not make a dev
  // server, but the same port inside a project does.
  w.ports[1001] = {9229};
  w.add(1002, 900, "node --inspect app.js");
  w.ports[1002] = {9229};
  w.folders[1002] = "/w/app/src";
  w.add(1003, 900, "/usr/sbin/cupsd -l");  // no runtime, short name is the program
  w.ports[1003] = {3000};
  w.add(1004, 900, "zsh -c node x.js");  // ignored program
  w.ports[1004] = {3001};
  w.add(1005, 900, "node server.js", 60, 777);  // someone else's
  w.ports[1005] = {3000};
  const auto list = w.list({{"p1", "app", "/w/app", State::Alive}});

  ASSERT_NE(find(list, 1000), nullptr);
  EXPECT_EQ(find(list, 1000)->kind, ProcessKind::DevServer);
  EXPECT_EQ(find(list, 1000)->name, "node");
  EXPECT_EQ(find(list, 1000)->label, "server");
  EXPECT_EQ(find(list, 1001), nullptr);
  ASSERT_NE(find(list, 1002), nullptr);
  EXPECT_EQ(find(list, 1002)->project_id, "p1");
  EXPECT_EQ(find(list, 1003), nullptr);
  EXPECT_EQ(find(list, 1004), nullptr);
  EXPECT_EQ(find(list, 1005), nullptr);
}

TEST(ProcessKinds, OtherKinds) {
  World w;
  w.add(900, 1, "bash");
  w.add(2000, 900, "/Applications/Docker.app/Contents/MacOS/com.docker.backend");
  // Only the listening Docker backend is listed; process 2000 has no port and is left out.
  w.add(2001, 900, "/opt/docker/com.docker.backend --listen");
  w.ports[2001] = {6443};
  w.add(2002, 900, "ollama serve");
  w.add(2003, 900, "npx -y github-mcp-server");  // npx wrapper without ports
  w.add(2004, 900, "node /srv/tools/weather-mcp.js");
  w.add(2005, 900, "/opt/google/chrome/chrome --headless --remote-debugging-port=0");
  // A browser's helper process carries --type and is left out, even with --headless on its command
  // line.
  w.add(2006, 900, "/opt/google/chrome/chrome --type=renderer --headless");
  w.add(2007, 900, "node /home/u/.npm/claude-code/cli.js mcp");
  w.add(2008, 900, "npx vite");  // a dev name is never an MCP server
  w.ports[2008] = {5173};
  const auto list = w.list();

  EXPECT_EQ(find(list, 2000), nullptr);
  ASSERT_NE(find(list, 2001), nullptr);
  EXPECT_EQ(find(list, 2001)->kind, ProcessKind::Docker);
  EXPECT_EQ(find(list, 2001)->name, "Docker");
  EXPECT_FALSE(find(list, 2001)->zombie);
  ASSERT_NE(find(list, 2002), nullptr);
  EXPECT_EQ(find(list, 2002)->kind, ProcessKind::ModelServer);
  EXPECT_EQ(find(list, 2003), nullptr);
  ASSERT_NE(find(list, 2004), nullptr);
  EXPECT_EQ(find(list, 2004)->kind, ProcessKind::McpServer);
  EXPECT_EQ(find(list, 2004)->name, "weather-mcp");
  ASSERT_NE(find(list, 2005), nullptr);
  EXPECT_EQ(find(list, 2005)->kind, ProcessKind::HeadlessBrowser);
  EXPECT_EQ(find(list, 2006), nullptr);
  EXPECT_EQ(find(list, 2007), nullptr);
  ASSERT_NE(find(list, 2008), nullptr);
  EXPECT_EQ(find(list, 2008)->kind, ProcessKind::DevServer);
  EXPECT_EQ(find(list, 2008)->name, "vite");
}

TEST(ProcessProjects, LongestContainingPathWins) {
  struct Case {
    std::string cwd;
    std::vector<ProjectRef> projects;
    std::optional<std::string> expected;
  };
  // The first two cases swap the project order to show that the longer path wins either way. With
  // equal paths the later project wins, here "y".
  const std::vector<Case> cases = {
      {"/a/b/c", {{"a", "A", "/a", State::Alive}, {"ab", "AB", "/a/b", State::Alive}}, "ab"},
      {"/a/b/c", {{"ab", "AB", "/a/b", State::Alive}, {"a", "A", "/a", State::Alive}}, "ab"},
      {"/a/b/c", {{"abc", "ABC", "/a/bc", State::Alive}}, std::nullopt},
      {"/a/b", {{"ab", "AB", "/a/b", State::Alive}}, "ab"},
      {"/a/b", {{"x", "X", "/a/b", State::Alive}, {"y", "Y", "/a/b", State::Alive}}, "y"},
  };
  for (const auto& c : cases) {
    World w;
    w.add(10, 5, "node dev.js");
    w.add(5, 1, "zsh");
    // Port 4000 keeps the process listed even when no project contains its folder, so the size
    // check below holds for each case.
    w.ports[10] = {4000};
    w.folders[10] = c.cwd;
    const auto list = w.list(c.projects);
    ASSERT_EQ(list.size(), 1u) << c.cwd;
    EXPECT_EQ(list[0].project_id, c.expected) << c.cwd;
    EXPECT_EQ(list[0].cwd, c.cwd);
  }
}

TEST(ProcessJudgement, McpServersByParentage) {
  World w;
  w.add(3000, 1, "node /x/files-mcp.js");  // adopted by pid 1, stdin a pipe
  w.add(3001, 1, "node /x/files-mcp.js");  // adopted, stdin a terminal
  w.add(3002, 3100, "node /x/files-mcp.js");
  w.add(3100, 1, "/Applications/Cursor.app/Contents/MacOS/Cursor");
  w.add(3003, 4000, "node /x/files-mcp.js");  // adopted by the user's subreaper
  w.add(4000, 1, "/lib/systemd/systemd --user");
  w.adopters.insert(4000);
  w.stdin_kinds[3000] = true;
  w.stdin_kinds[3001] = false;
  w.stdin_kinds[3003] = true;
  const auto list = w.list();

  // Stdin is looked up only for the orphans, in pid order; 3002 still has its app as parent.
  EXPECT_EQ(w.asked_for_stdin, (std::vector<std::uint32_t>{3000, 3001, 3003}));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(find(list, 3000)->zombie);
  EXPECT_EQ(find(list, 3000)->reason, "the app that started it is closed");
  EXPECT_FALSE(find(list, 3001)->zombie);
  EXPECT_EQ(find(list, 3001)->reason, "runs on its own (systemd, an autostart entry or nohup)");
  EXPECT_FALSE(find(list, 3002)->zombie);
  EXPECT_EQ(find(list, 3002)->reason, std::nullopt);
  EXPECT_EQ(find(list, 3002)->started_by, "Cursor");
  // The session is the pid of the app that started the server.
  EXPECT_EQ(find(list, 3002)->session, 3100u);
  EXPECT_TRUE(find(list, 3003)->zombie);
  EXPECT_EQ(find(list, 3003)->started, "start of 3003");
}

TEST(ProcessJudgement, IdleDevServerOfASleepingProject) {
  struct Case {
    std::uint64_t elapsed;
    State state;
    bool active;
    bool zombie;
    std::optional<std::string> reason;
    int activity_tests;
  };
  // A dev server must run for more than 3600 seconds to be idle, so 3600 itself is not enough. The
  // activity test runs only once age and project state already point to idle, hence the zeros.
  // 90000 seconds is 86400 + 3600, shown as 1d 1h.
  const std::vector<Case> cases = {
      {3601, State::Dormant, false, true, "myapp is sleeping, running for 1h 00m", 1},
      {3600, State::Dormant, false, false, std::nullopt, 0},
      {3601, State::Dormant, true, false, std::nullopt, 1},
      {90000, State::Dead, false, true, "myapp is dead, running for 1d 1h", 1},
      {90000, State::Alive, false, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    World w;
    w.add(50, 40, "npx vite", c.elapsed);
    w.add(40, 30, "zsh");
    w.ports[50] = {5173};
    w.folders[50] = "/p/myapp";
    w.active = c.active;
    const auto list = w.list({{"id1", "myapp", "/p/myapp", c.state}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].zombie, c.zombie) << c.elapsed;
    EXPECT_EQ(list[0].reason, c.reason) << c.elapsed;
    EXPECT_EQ(w.activity_tests, c.activity_tests) << c.elapsed;
  }
}

TEST(ProcessJudgement, PlainOrphanDevServerIsNeverIdle) {
  World w;
  // Parent 1 makes this an orphan, which settles the verdict before age or project state matter,
  // so the activity test is never called.
  w.add(50, 1, "npx vite", 99999);
  w.ports[50] = {5173};
  w.folders[50] = "/p/myapp";
  const auto list = w.list({{"id1", "myapp", "/p/myapp", State::Dead}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].zombie);
  EXPECT_EQ(list[0].reason, "runs on its own (systemd, an autostart entry or nohup)");
  EXPECT_EQ(w.activity_tests, 0);
}

TEST(ProcessJudgement, OlderCopyInTheSameFolder) {
  for (const bool shared_port : {false, true}) {
    World w;
    const std::string cmd = "node /p/site/node_modules/.bin/next dev";
    // The longer elapsed time marks the older copy: 7200 seconds against 100.
    w.add(60, 1, cmd, 7200);
    w.add(61, 1, cmd, 100);
    w.ports[60] = {3000};
    w.ports[61] = {shared_port ? std::uint16_t{3000} : std::uint16_t{3001}};
    w.folders[60] = "/p/site";
    w.folders[61] = "/p/site";
    w.stdin_kinds[60] = true;
    w.stdin_kinds[61] = true;
    const auto list = w.list();
    ASSERT_EQ(list.size(), 2u);
    const auto* older = find(list, 60);
    const auto* newer = find(list, 61);
    EXPECT_EQ(older->name, "next dev");
    // The older copy is a zombie only when the two ports differ. With a shared port it gets the
    // same verdict as the newer one.
    EXPECT_EQ(older->zombie, !shared_port);
    EXPECT_EQ(older->reason, shared_port ? "started from a terminal that's now closed"
                                         : "an older copy; a newer one runs in the same folder");
    EXPECT_FALSE(newer->zombie);
    EXPECT_EQ(newer->reason, "started from a terminal that's now closed");
  }
}

TEST(ProcessRecords, OrderMemoryAndCommand) {
  World w;
  w.add(5, 1, "bash");
  w.add(70, 5, "ollama serve");
  w.add(71, 5, "node /x/b-mcp.js");
  w.add(72, 5, "npx vite", 10, me, 1000);
  // Memory is summed over the whole process tree: 1000 + 24 + 1 KiB for process 72, its child and
  // its grandchild.
  w.add(73, 72, "esbuild --service", 10, me, 24);
  w.add(74, 73, "child of child", 10, me, 1);
  w.add(75, 5, "npx vite");
  w.add(76, 5, "npx vite");
  // 150 times three characters adds 450, enough to push the command past the 300 it is cut to.
  std::string long_tail;
  for (int i = 0; i < 150; ++i) long_tail += " ab";
  w.add(77, 5, "node server.js --api-key sk-proj-abcdefghijklmnopqrstuvwxyz" + long_tail);
  for (std::uint32_t pid : {72u, 75u, 76u, 77u}) w.ports[pid] = {static_cast<std::uint16_t>(5000 + pid)};
  w.folders[75] = "/p/zeta";
  w.folders[76] = "/p/alpha";
  const auto list = w.list({{"a", "alpha", "/p/alpha", State::Alive}, {"z", "zeta", "/p/zeta", State::Alive}});

  std::vector<std::uint32_t> order;
  for (const auto& p : list) order.push_back(p.pid);
  // Dev servers come first, those without a project ahead of alpha and zeta, then the MCP server,
  // then the model server.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{72, 77, 76, 75, 71, 70}));
  EXPECT_EQ(find(list, 72)->rss_bytes, (1000u + 24u + 1u) * 1024u);
  EXPECT_EQ(find(list, 72)->ports, (std::vector<std::uint16_t>{5072}));
  const auto& cmd = find(list, 77)->command;
  EXPECT_EQ(cmd.size(), 300u);
  EXPECT_TRUE(cmd.starts_with("node server.js --api-key *** ")) << cmd;
}

TEST(ProcessRecords, NothingFromPsMeansNothing) {
  World w;
  EXPECT_TRUE(w.list().empty());
}

}  // namespace
}  // namespace dustpail::processes
