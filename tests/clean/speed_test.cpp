// The memory and speed report: the level table, the readers of the tools' output, the
// meminfo reader on fixture files, app grouping, Spotlight's load and Docker's settings.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/clean/speed.h"
#include "core/platform/platform.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
using speed::AppUse;
using speed::Sampled;

// An unsigned 64-bit constant, so products such as 7 * GiB fit and a limit can be passed by a
// single byte, as in 6 * GiB + 1.
constexpr std::uint64_t GiB = 1ull << 30;

// The worse of two readings decides. Below 10% free or above 6 GiB of swap is "short"; otherwise
// below 20% free or above 2 GiB of swap is "tight"; the rest is "ok". The rows sit on both sides
// of each limit: 20% with exactly 2 GiB is still "ok", and one byte more of swap makes it "tight".
TEST(SpeedMemory, Levels) {
  struct Case {
    std::uint32_t free;
    std::uint64_t swap;
    std::string_view level;
  };
  const Case cases[] = {
      {15, 1 * GiB, "tight"}, {25, 1 * GiB, "ok"},    {25, 3 * GiB, "tight"},     {9, 0, "short"},
      {80, 7 * GiB, "short"}, {20, 2 * GiB, "ok"},    {50, 6 * GiB, "tight"},     {10, 0, "tight"},
      {19, 0, "tight"},       {50, 6 * GiB + 1, "short"}, {20, 2 * GiB + 1, "tight"}, {100, 0, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speed::level_of(c.free, c.swap), c.level) << c.free << "% free, " << c.swap << " swap";
  }
}

// The number after the first "used =" is scaled by its K, M or G suffix, and without a suffix it
// counts as bytes: 1024.50M is 1024.5 * 1,048,576 = 1,074,266,112. A negative, missing or
// unreadable number gives 0, and a second "used =" isn't tried.
TEST(SpeedMemory, SwapUsedText) {
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"total = 2048.00M  used = 1024.50M  free = 1023.50M  (encrypted)", 1'074'266'112},
      {"total = 1024.00M  used = 0.00M  free = 1024.00M", 0},
      {"used = 512K", 524'288},
      {"used = 2048", 2048},
      {"used = 1.5G", 1'610'612'736},
      {"used = +2M", 2 * 1'048'576},
      {"used = -5M", 0},
      {"used = lotsM", 0},
      {"used =", 0},
      {"used = used = 3M", 0},
      {"total = 1024.00M  free = 1024.00M", 0},
      {"", 0},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(speed::parse_swap_used(text), bytes) << text;
}

// Unlike the swap reader, this one tells "unknown" from a number: text that doesn't fit gives
// nullopt, not 0. The first label wins, so the 9% on the second line is ignored. 4294967296 is one
// more than 32 bits hold and must be refused, not wrapped round to 0.
TEST(SpeedMemory, FreePercentageText) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"The system has 17179869184 (4194304 pages with a page size of 4096).\n"
       "System-wide memory free percentage: 42%\n",
       42},
      {"System-wide memory free percentage: 7%%\r\nfree percentage: 9%\n", 7},
      {"System-wide memory free percentage: +5", 5},
      {"System-wide memory free percentage: lots%", std::nullopt},
      {"System-wide memory free percentage: 4294967296%", std::nullopt},
      {"Pages free: 1234\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, percent] : cases) EXPECT_EQ(speed::parse_free_percent(text), percent) << text;
}

// The kB figures are multiplied by 1024, and used swap is total less free: (2097152 - 1048576) *
// 1024 = 1,073,741,824. The percentage is MemAvailable over MemTotal, rounded down, so 799999 of
// 8000000 is 9 and not 10. Where either is absent, or the total is 0, the percentage falls back to
// 50, and swap without its SwapFree line counts as unused.
TEST(SpeedMemory, MeminfoFixtures) {
  t::TempDir dir;
  struct Case {
    std::string text;
    platform::MemoryFacts facts;
  };
  const Case cases[] = {
      {"MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n"
       "SwapCached:            0 kB\nSwapTotal:       2097152 kB\nSwapFree:        1048576 kB\n"
       "HugePages_Total:       0\n",
       {16'384'000'000, 1'073'741'824, 25}},
      // Without MemAvailable the free percentage is unknown.
      {"MemTotal:       8000000 kB\nMemFree:         7000000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",
       {8'192'000'000, 0, 50}},
      {"MemTotal:       8000000 kB\nMemAvailable:    799999 kB\n", {8'192'000'000, 0, 9}},
      {"MemAvailable:    799999 kB\nSwapTotal: 100 kB\n", {0, 0, 50}},
      {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", {0, 0, 50}},
      {"garbage\nMemTotal: lots kB\n", {0, 0, 50}},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "meminfo";
    t::write_file(file, c.text);
    const auto facts = platform::memory_facts(file);
    EXPECT_EQ(facts.total_bytes, c.facts.total_bytes) << c.text;
    EXPECT_EQ(facts.swap_used_bytes, c.facts.swap_used_bytes) << c.text;
    EXPECT_EQ(facts.free_percent, c.facts.free_percent) << c.text;
  }
  // A file that isn't there reads like one with no usable lines. The fallback of 50% lies well
  // above the 20% that the level table still accepts as "ok", so a failed reading doesn't raise an
  // alarm.
  const auto missing = platform::memory_facts(dir / "nothing");
  EXPECT_EQ(missing.total_bytes, 0u);
  EXPECT_EQ(missing.free_percent, 50u);
}

// The real figures differ from machine to machine, so only their ranges are checked, and that the
// reported level follows from the same two readings through level_of.
TEST(SpeedMemory, ThisMachinesMemoryIsKnown) {
  const auto m = speed::memory();
  EXPECT_GT(m.total_bytes, 0u);
  EXPECT_LE(m.free_percent, 100u);
  EXPECT_EQ(m.level, speed::level_of(m.free_percent, m.swap_used_bytes));
}

// The columns are process id, KiB of memory, CPU percentage and then the command, which runs to
// the end of the line and keeps its spaces. A row with an unreadable number or no command is
// dropped without ending the reading, so three of the seven rows remain.
TEST(SpeedSample, PsLines) {
  const auto rows = speed::parse_sample(
      "    1   1024  0.0 /sbin/launchd\n"
      "  812 204800 12.5 /Applications/Visual Studio Code.app/Contents/MacOS/Electron\n"
      "   90    +10   3 node\n"
      "   91   lots  1.0 nope\n"
      "   92    100  x   nope\n"
      "  one    100  1.0 nope\n"
      "   93    100  1.0\n");
  // The checks below index up to rows[2], so a wrong count has to end the test here.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].rss_kib, 204800u);
  EXPECT_FLOAT_EQ(rows[1].cpu_percent, 12.5f);
  EXPECT_EQ(rows[1].command, "/Applications/Visual Studio Code.app/Contents/MacOS/Electron");
  EXPECT_EQ(rows[2].rss_kib, 10u);
  EXPECT_EQ(rows[2].command, "node");
}

// The short name is read out in full through the process id.
TEST(SpeedSample, NamesComeFromTheProcess) {
  // The naming callback records what it is asked, which shows that it gets each row's own id and
  // printed name, in row order, and that its answer becomes the command.
  std::vector<std::pair<std::uint32_t, std::string>> asked;
  const auto rows = speed::parse_sample("  4242 900000 1.0 WebKitWebProces\n  7 10 0.0 sh\n",
                                        [&](std::uint32_t pid, std::string_view name) {
                                          asked.emplace_back(pid, std::string(name));
                                          return pid == 4242 ? std::string("WebKitWebProcess") : std::string(name);
                                        });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].command, "WebKitWebProcess");
  EXPECT_EQ(rows[1].command, "sh");
  EXPECT_EQ(asked, (std::vector<std::pair<std::uint32_t, std::string>>{{4242, "WebKitWebProces"}, {7, "sh"}}));
  // The full name also reaches the grouping. "sh" with its 10 KiB is under the 200 MiB an app
  // needs to be listed.
  EXPECT_EQ(speed::top_apps(rows, 6), (std::vector<AppUse>{{"WebKitWebProcess", 900'000ull * 1024}}));
}

// A real process whose program's name is longer than the kernel keeps: its executable's name;
// a name that isn't the start of the program's (a script's, say) stays as it is.
TEST(SpeedSample, ProgramNameOfARunningProcess) {
  t::TempDir dir;
  // Longer than the 15 characters Linux keeps of a process name, so the kernel's copy ends at
  // "a-program-with-".
  const fs::path program = dir / "a-program-with-a-long-name";
  // Running a copy of sleep gives a harmless, long-lived process whose executable carries the
  // chosen name.
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child may only become the program or leave through _exit; a normal return would run the
  // rest of the tests a second time in the child.
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The short name is the kernel's, read once the program runs.
  std::string comm;
  // Between fork and exec the child still bears the test program's name, so its comm is polled
  // until the new one shows, for a minute at most.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    comm = t::read_file("/proc/" + std::to_string(pid) + "/comm");
    if (comm.starts_with("a-program")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The kernel ends comm with a newline, which is part of the text compared here but not of the
  // name passed on below.
  ASSERT_EQ(comm, "a-program-with-\n");
  const auto id = static_cast<std::uint32_t>(pid);
  // The short name is replaced only if the executable's name begins with it. "my-script" doesn't
  // fit this program and is kept, and so is a name whose process can't be looked up any more.
  EXPECT_EQ(platform::program_name(id, "a-program-with-"), "a-program-with-a-long-name");
  EXPECT_EQ(platform::program_name(id, "my-script"), "my-script");
  EXPECT_EQ(platform::program_name(t::gone_pid(), "WebKitWebProces"), "WebKitWebProces");
  ::kill(pid, SIGKILL);
  // Collecting the killed child keeps it from staying a zombie for as long as the test program
  // runs.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The outermost .app in the path names the app, so a helper bundle nested in another app counts
// under its owner. Without a bundle the last part of the path is the name.
TEST(SpeedSample, AppNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/Applications/Visual Studio Code.app/Contents/MacOS/Electron", "Visual Studio Code"},
      {"/Applications/Visual Studio Code.app/Contents/Frameworks/Code Helper (GPU).app/Contents/MacOS/Code Helper (GPU)",
       "Visual Studio Code"},
      {"/usr/libexec/mds_stores", "mds_stores"},
      {"node", "node"},
      {"Safari.app/Contents/MacOS/Safari", "Safari"},
  };
  for (const auto& [command, name] : cases) EXPECT_EQ(speed::app_name(command), name) << command;
}

// Takes the size in KiB, as ps prints it; the CPU share defaults to 0 because only the Spotlight
// test depends on it.
Sampled row(std::uint64_t kib, std::string command, float cpu = 0) { return Sampled{kib, cpu, std::move(command)}; }

// Neither Slack row reaches 200 MiB alone, but together they make 100,000 + 104,800 = 204,800 KiB,
// exactly the limit, which counts as reached. Larger apps come first and equal ones go by name, so
// "alpha" precedes "beta" although it was sampled later.
TEST(SpeedSample, TopAppsGroupThresholdAndOrder) {
  const std::vector<Sampled> sample = {
      row(100'000, "/Applications/Slack.app/Contents/MacOS/Slack"),
      row(104'800, "/Applications/Slack.app/Contents/Frameworks/Slack Helper.app/Contents/MacOS/Slack Helper"),
      row(204'799, "/usr/bin/almost"),  // 209,714,176 bytes: under 200 MiB
      row(204'800, "/usr/bin/exactly"),
      row(500'000, "/opt/b/beta"),
      row(500'000, "/opt/a/alpha"),
      row(900'000, "/opt/x/big"),
      row(300'000, "/opt/x/mid"),
      row(250'000, "/opt/x/small"),
  };
  const std::vector<AppUse> want = {
      {"big", 900'000ull * 1024}, {"alpha", 500'000ull * 1024}, {"beta", 500'000ull * 1024},
      {"mid", 300'000ull * 1024}, {"small", 250'000ull * 1024}, {"Slack", 204'800ull * 1024},
  };
  EXPECT_EQ(speed::top_apps(sample, 6), want);  // seven qualify; "exactly" ties Slack and sorts after it

  // With room for ten, the list still ends at the seven that qualify; "almost" misses the limit by
  // one KiB.
  const auto seven = speed::top_apps(sample, 10);
  ASSERT_EQ(seven.size(), 7u);
  EXPECT_EQ(seven.back(), (AppUse{"exactly", 209'715'200}));
}

TEST(SpeedSample, SpotlightLoad) {
  EXPECT_TRUE(speed::spotlight_busy({row(1, "/System/Library/Frameworks/mds", 25.0f),
                                     row(1, "/System/Library/Frameworks/mds_stores", 15.0f)}));
  EXPECT_FALSE(speed::spotlight_busy({row(1, "/usr/libexec/mds", 39.5f), row(1, "/usr/bin/mdsx", 90.0f),
                                      row(1, "mdworker_shared", 90.0f)}));
  EXPECT_TRUE(speed::spotlight_busy({row(1, "/x/mdworker_shared", 40.0f)}));
  EXPECT_FALSE(speed::spotlight_busy({}));
}

// The files are written from the last one consulted to the first, so each valid new one has to
// take over from those already there. With no settings file at all there is no Docker report.
TEST(SpeedDocker, SettingsFilesInOrder) {
  t::TempDir home;
  const fs::path mac = home / "Library/Group Containers/group.com.docker";
  const fs::path linux_dir = home / ".docker/desktop";
  EXPECT_EQ(speed::docker(home.path(), {}), std::nullopt);

  t::write_file(linux_dir / "settings.json", R"({"memoryMiB": 2048})");
  ASSERT_TRUE(speed::docker(home.path(), {}));
  EXPECT_EQ(speed::docker(home.path(), {})->limit_bytes, 2048ull << 20);

  t::write_file(mac / "settings.json", R"({"memoryMiB": 4096})");
  EXPECT_EQ(speed::docker(home.path(), {})->limit_bytes, 4096ull << 20);

  // A fraction is no setting: the next file is read.
  t::write_file(mac / "settings-store.json", R"({"MemoryMiB": 8192.0})");
  EXPECT_EQ(speed::docker(home.path(), {})->limit_bytes, 4096ull << 20);
  // A negative size is refused, and the other spelling of the key isn't taken in its place, or the
  // limit would be 1 MiB. The answer stays with the older file's 4096.
  t::write_file(mac / "settings-store.json", R"({"MemoryMiB": -1, "memoryMiB": 1})");
  EXPECT_EQ(speed::docker(home.path(), {})->limit_bytes, 4096ull << 20);
  // A file that can't be parsed is passed over like one without the setting.
  t::write_file(mac / "settings-store.json", "{not json");
  EXPECT_EQ(speed::docker(home.path(), {})->limit_bytes, 4096ull << 20);

  // The same size as a whole number is accepted and now outranks the 4096: 8192 * 1,048,576 =
  // 8,589,934,592 bytes. With an empty sample, Docker counts as not running.
  t::write_file(mac / "settings-store.json", R"({"MemoryMiB": 8192})");
  const auto d = speed::docker(home.path(), {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->limit_bytes, 8'589'934'592u);
  EXPECT_FALSE(d->running);
  EXPECT_EQ(d->vm_bytes, 0u);
}

// A virtual machine process alone doesn't prove that Docker runs, since other programs use the
// same system service. Its memory is counted only when Docker's own processes are in the sample
// too.
TEST(SpeedDocker, VirtualMachineMemoryOnlyWhileDockerRuns) {
  t::TempDir home;
  t::write_file(home / "Library/Group Containers/group.com.docker/settings-store.json", R"({"MemoryMiB": 8192})");
  const std::vector<Sampled> other_vm = {row(1000, "/System/Library/com.apple.Virtualization.VirtualMachine")};
  const auto idle = speed::docker(home.path(), other_vm);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->running);
  EXPECT_EQ(idle->vm_bytes, 0u);

  std::vector<Sampled> running = other_vm;
  running.push_back(row(10, "/Applications/Docker.app/Contents/MacOS/com.docker.backend"));
  running.push_back(row(2000, "/Applications/Docker.app/Contents/MacOS/com.docker.virtualization"));
  const auto busy = speed::docker(home.path(), running);
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->running);
  // Both virtual machine rows are added, 1000 + 2000 KiB; the backend's 10 KiB isn't part of the
  // sum.
  EXPECT_EQ(busy->vm_bytes, 3000u * 1024);
}

}  // namespace
}  // namespace dustpail
