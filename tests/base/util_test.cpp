/*
 * Checks the process runners, the tool lookup and small text, path and disk helpers with real
 * shell commands, temporary folders and tables of expected results. The runner tests take their
 * environment from one shared constant whose home doesn't exist, so a person's own tools can't
 * change the outcome. The lookup tests build files and folders with chosen permission bits and
 * compare the exact reason for each refusal. The time limit tests put the process id into the
 * argument of a sleep and then search /proc for it, to show that no child was left behind. Checks
 * that need root or user attributes are skipped where those are lacking.
 */
#include "core/base/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail {
namespace {

using testing::TempDir;
using testing::World;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A world whose home holds nothing: system folders only, for the runners.
const Env& plain() {
  // Built on first use and then shared by the tests. It is constant, so no test can change what
  // another one sees.
  static const Env env = Env::for_home("/nonexistent/dustpail-home", KeptReadings::none());
  return env;
}

// ---- runners -------------------------------------------------------------------------

TEST(SystemTool, SystemFoldersThenBareName) {
  EXPECT_EQ(util::system_tool(plain(), "sh"), "/usr/bin/sh");
  // A name that isn't found comes back as it was given, so the lookup itself reports no error. A
  // name with a slash is left alone in the same way.
  EXPECT_EQ(util::system_tool(plain(), "no-such-tool-dustpail"), "no-such-tool-dustpail");
  EXPECT_EQ(util::system_tool(plain(), "./x"), "./x");
}

TEST(Run, SuccessTrimsTrailingWhiteSpaceOnly) {
  // Only the end is trimmed: the two leading spaces stay and the three newlines go.
  EXPECT_EQ(util::run(plain(), "sh", {"-c", "printf '  lead\\n\\n\\n'"}), "  lead");
  EXPECT_EQ(util::run(plain(), "sh", {"-c", "true"}), "");
  // What a failing program printed is dropped here. run_limited_env() below differs on this point
  // and keeps it.
  EXPECT_FALSE(util::run(plain(), "sh", {"-c", "echo printed; exit 1"}));
  EXPECT_FALSE(util::run(plain(), "/no/such/program", {}));
  EXPECT_FALSE(util::run(plain(), "sh", {"-c", "kill -9 $$"})) << "death by a signal is not success";
}

TEST(Run, UsesTheWorkingFolder) {
  TempDir d;
  EXPECT_EQ(util::run(plain(), "pwd", {}, d.path()), d.path().string());
}

TEST(RunLimitedEnv, OutputOfFailingToolsIsKept) {
  EXPECT_EQ(util::run_limited_env(plain(), "sh", {"-c", "echo some output; exit 1"}, {}, 10s), "some output");
  // A failure without a single byte of output gives no result. The next check prints blanks and a
  // newline before failing and does get a result, so whether there was output is judged before
  // trimming.
  EXPECT_FALSE(util::run_limited_env(plain(), "sh", {"-c", "exit 1"}, {}, 10s));
  EXPECT_EQ(util::run_limited_env(plain(), "sh", {"-c", "echo '   '; exit 1"}, {}, 10s), "");
  // The shell expands DP_X, not this code, so the value can only come from the pairs handed to the
  // child's environment.
  EXPECT_EQ(util::run_limited_env(plain(), "sh", {"-c", "echo $DP_X"}, {{"DP_X", "from-env"}}, 10s), "from-env");
}

// Any process whose command line holds `arg` and "sleep". A process may end while its
// cmdline is read (read() then fails with ESRCH): it is gone, so it doesn't count.
bool process_with_arg_exists(const std::string& arg) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    // /proc also lists entries that aren't processes and so have no cmdline below them, and a
    // process may have ended since the listing. Both are passed over.
    if (fd < 0) continue;
    std::string cmd;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) cmd.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) continue;
    // The kernel separates arguments with zero bytes. They were appended by length and find()
    // searches past them, so an argument after the program name is found as well.
    if (cmd.find(arg) != std::string::npos && cmd.find("sleep") != std::string::npos) return true;
  }
  return false;
}

TEST(RunLimitedEnv, KillsAndReapsAChildPastItsLimit) {
  // With process id 1234 this gives "5.01234", a sleep of just over five seconds whose argument is
  // unlikely to be used by any other process.
  const std::string marker = "5.0" + std::to_string(::getpid());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(util::run_limited_env(plain(), "sleep", {marker}, {}, 200ms));
  const auto took = std::chrono::steady_clock::now() - start;
  // Waiting for the sleep would take five seconds, so staying under three shows that the limit of
  // 200 ms ended it. The slack is for slow machines.
  EXPECT_LT(took, std::chrono::seconds(3));
  // Asked once, without polling: the child must be gone by the time the call returns.
  EXPECT_FALSE(process_with_arg_exists(marker));
}

TEST(RunLimitedEnv, AGrandchildHoldingTheOutputDoesNotHangTheCaller) {
  const std::string marker = "7.0" + std::to_string(::getpid());
  const auto start = std::chrono::steady_clock::now();
  // The shell exits at once; its background sleep keeps standard output open.
  const auto out = util::run_limited_env(plain(), "sh", {"-c", "sleep " + marker + " & echo started"}, {}, 200ms);
  const auto took = std::chrono::steady_clock::now() - start;
  // "started" was printed and the shell ended well, yet the call gives no result, because the
  // output was still held open when the limit ran out.
  EXPECT_FALSE(out);
  // The background sleep runs for seven seconds, so a caller that waited for the output to close
  // would miss this bound.
  EXPECT_LT(took, std::chrono::seconds(4));
  // SIGKILL takes effect asynchronously; the sleep is gone within moments.
  for (int i = 0; i < 200 && process_with_arg_exists(marker); ++i) std::this_thread::sleep_for(10ms);
  // The loop above waits at most 200 times 10 ms, about two seconds. That is well short of the
  // seven the sleep would need to end by itself.
  EXPECT_FALSE(process_with_arg_exists(marker)) << "the background sleep went with the group at the deadline";
}

TEST(RunLimitedEnv, LimitZeroKillsAnyRunningChild) {
  // Zero means that the time is already up. It must not be read as "no limit".
  EXPECT_FALSE(util::run_limited_env(plain(), "sleep", {"2"}, {}, 0ms));
}

// ---- tool lookup -------------------------------------------------------------------------

TEST(ToolDirs, FixedOrderWithAndWithoutHome) {
  World w;
  EXPECT_EQ(tool_dirs_for(std::nullopt), (std::vector<fs::path>{"/opt/homebrew/bin", "/usr/local/bin",
                                                                  "/usr/local/go/bin", "/snap/bin", "/usr/bin", "/bin"}));

  const fs::path h = w.home();
  EXPECT_EQ(w.env().tool_dirs, tool_dirs_for(h));
  // The order decides which copy of a tool is used, since find_in() takes the first acceptable
  // one. The folders below the home come before /usr/bin, so a person's own installation wins over
  // the system's.
  EXPECT_EQ(tool_dirs_for(h),
            (std::vector<fs::path>{"/opt/homebrew/bin", "/usr/local/bin", h / ".local/bin", h / ".bun/bin",
                                   h / ".cargo/bin", h / ".volta/bin", h / "Library/pnpm", h / ".local/share/pnpm",
                                   h / "go/bin", h / ".pyenv/shims", h / ".asdf/shims", "/usr/local/go/bin",
                                   "/snap/bin", "/usr/bin", "/bin"}));
}

TEST(ToolDirs, NodeVersionsNewestFirstByNumber) {
  World w;
  const fs::path nvm = w.home() / ".nvm/versions/node";
  // Created in mixed order so that a sorted result can't come from the file system. Compared as
  // text, v8.0.0 would come before v22.1.0. "vv9" counts as 9 and lands between v10.0.0 and
  // v8.0.0, and "system", which has no number, goes last.
  for (const char* v : {"v8.0.0", "system", "v10.0.0", "vv9", "v20.9.0", "v20.11.1", "v22.1.0", "v18.19.0"}) {
    fs::create_directories(nvm / v);
  }
  std::vector<std::string> order;
  for (const auto& d : tool_dirs_for(w.home())) {
    // The searched folders lie one level below the version folder, so the version is the name of
    // the parent. The condition leaves out all folders that don't belong to nvm.
    if (d.parent_path().parent_path() == nvm) order.push_back(d.parent_path().filename().string());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"v22.1.0", "v20.11.1", "v20.9.0", "v18.19.0", "v10.0.0", "vv9",
                                             "v8.0.0", "system"}));
}

// Writes a small script and returns its path. The mode is set by a separate chmod, which the
// process mask doesn't reduce, so the bits the trust checks look at are exactly those asked for.
fs::path make_tool(const fs::path& dir, const std::string& name, unsigned mode) {
  const fs::path p = dir / name;
  testing::write_file(p, "#!/bin/sh\necho hi\n");
  ::chmod(p.c_str(), mode);
  return p;
}

// Tools installed where Linux installers put them are found, and still only when no one else
// can change them.
TEST(ToolDirs, VersionManagersShimsAndGoBinAreSearchedWithTheTrustCheck) {
  World w;
  for (const char* dir : {"go/bin", ".pyenv/shims", ".asdf/shims"}) {
    const fs::path folder = w.home() / dir;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // Gives each folder a tool name of its own: "go/bin" becomes "tool-in-go" and ".pyenv/shims"
    // becomes "tool-in-.pyenv". A match can then come only from the folder under test.
    const std::string name = std::string("tool-in-") + fs::path(dir).parent_path().filename().string();
    const fs::path tool = make_tool(folder, name, 0755);
    EXPECT_EQ(util::find_tool(w.env(), name), tool) << dir;
    ::chmod(tool.c_str(), 0757);
    // Mode 0757 adds write permission for everyone else. The same file that was found a moment ago
    // must now be passed over.
    EXPECT_FALSE(util::find_tool(w.env(), name)) << dir;
  }
}

TEST(FindIn, ReasonsAndFallThrough) {
  TempDir d;
  const fs::path a = d / "a", b = d / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  ::chmod(a.c_str(), 0755);
  ::chmod(b.c_str(), 0755);

  EXPECT_EQ(util::find_in({a, b}, "npm").error(), "npm isn't installed");

  // A dangling link is still an entry by that name, so the reason changes from "isn't installed"
  // to "not found".
  fs::create_symlink(d / "nowhere", a / "npm");
  EXPECT_EQ(util::find_in({a, b}, "npm").error(), "not found");

  fs::remove(a / "npm");
  make_tool(a, "npm", 0757);  // world-writable copy first, a good one second
  const fs::path good = make_tool(b, "npm", 0755);
  auto found = util::find_in({a, b}, "npm");
  ASSERT_TRUE(found) << found.error();
  // The bad copy in the first folder doesn't end the search; the good one behind it is used. Once
  // that is removed, the last check gets the reason why the first copy was refused.
  EXPECT_EQ(*found, good);

  fs::remove(b / "npm");
  EXPECT_EQ(util::find_in({a, b}, "npm").error(), (a / "npm").string() + " can be changed by other users");
}

TEST(FindTool, RejectsEmptyAndPathNames) {
  EXPECT_FALSE(util::find_tool(plain(), ""));
  // A slash would let a name lead out of the searched folders.
  EXPECT_FALSE(util::find_tool(plain(), "a/b"));
  World w;
  EXPECT_EQ(util::find_tool(w.env(), "sh"), fs::path("/usr/bin/sh"));
}

TEST(TrustedBin, OwnershipAndModeRules) {
  TempDir d;
  ::chmod(d.path().c_str(), 0755);
  // The folder was set to 0755 just before because it is judged along with the file. Under a loose
  // mask it could otherwise spoil the cases below.
  const fs::path ok = make_tool(d.path(), "ok", 0755);
  EXPECT_EQ(util::trusted_bin(ok), ok);

  // This local path hides the function plain() for the rest of the test.
  const fs::path plain = make_tool(d.path(), "plain", 0644);
  EXPECT_EQ(util::trusted_bin(plain).error(), plain.string() + " isn't a program");
  EXPECT_EQ(util::trusted_bin(d / "missing").error(), "not found");
  // A folder has execute bits too, so the check has to look at the kind of entry and not only at
  // its mode.
  EXPECT_EQ(util::trusted_bin(d.path()).error(), d.path().string() + " isn't a program");

  const fs::path open_dir = d / "open";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  const fs::path inside = make_tool(open_dir, "tool", 0755);
  // The tool's own mode is fine. Whoever can write to its folder can still put another file in its
  // place, so the message names the folder.
  EXPECT_EQ(util::trusted_bin(inside).error(), open_dir.string() + " can be changed by other users");

  // A link from a safe folder to a tool in an unsafe one names the unsafe folder.
  fs::create_symlink(inside, d / "via-link");
  EXPECT_EQ(util::trusted_bin(d / "via-link").error(), open_dir.string() + " can be changed by other users");

  // Giving files to other owners and groups takes root. The checks above have run by then,
  // although the test is reported as skipped.
  if (!testing::is_root()) GTEST_SKIP() << "group ownership cases need root";
  // The mode stays 0775, writable for the group, while only the group changes. Groups 20 and 80
  // are refused and group 0 passes, so the verdict depends on which group may write.
  const fs::path staff = make_tool(d.path(), "staff", 0775);
  ASSERT_EQ(::chown(staff.c_str(), 0, 20), 0);
  EXPECT_EQ(util::trusted_bin(staff).error(), staff.string() + " can be changed by other users");
  ASSERT_EQ(::chown(staff.c_str(), 0, 80), 0);
  EXPECT_FALSE(util::trusted_bin(staff)) << "only root's group is trusted on Linux";
  ASSERT_EQ(::chown(staff.c_str(), 0, 0), 0);
  EXPECT_TRUE(util::trusted_bin(staff));

  const fs::path foreign = make_tool(d.path(), "foreign", 0755);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  // Mode 0755 lets neither group nor others write, so ownership alone causes this refusal: an
  // owner can always change the mode and then the file.
  EXPECT_EQ(util::trusted_bin(foreign).error(), foreign.string() + " can be changed by other users");
}

TEST(ChildPath, ToolFolderFirstAndColonsRefused) {
  EXPECT_EQ(util::child_path("/opt/homebrew/bin/npm", {"/usr/bin", "/bin"}), "/opt/homebrew/bin:/usr/bin:/bin");
  // PATH separates folders with colons and has no way to escape one. "/opt/home:brew" would be
  // read as the two folders "/opt/home" and "brew", so neither the tool's folder nor a listed one
  // may contain a colon.
  EXPECT_EQ(util::child_path("/opt/home:brew/npm", {"/usr/bin"}), "");
  EXPECT_EQ(util::child_path("/usr/bin/npm", {"/a:b"}), "");
}

// ---- text, path and disk helpers ---------------------------------------------------------

TEST(HumanBytes, Table) {
  // The unit is chosen before rounding, so 999,999,999 stays in MB and reads "1000 MB". KB are cut
  // (1,999 gives 1), while an exact half in MB or GB goes to the even digit: 2.5 gives 2 and 1.25
  // gives 1.2. The decimal is dropped from 100 GB on, but 99.96 GB is still below that and shows
  // "100.0".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 KB"},
      {999, "0 KB"},
      {1'999, "1 KB"},
      {1'000'000, "1 MB"},
      {2'500'000, "2 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {1'250'000'000, "1.2 GB"},
      {99'940'000'000, "99.9 GB"},
      {99'960'000'000, "100.0 GB"},
      {100'000'000'000, "100 GB"},
      {2'500'000'000'000, "2500 GB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(util::human_bytes(n), want) << n;
}

TEST(HumanDuration, Table) {
  // Under a day minutes have two digits: 3,725 seconds are 1 h, 2 min and 5 s, shown as "1h 02m".
  // From 86,400 seconds on, days and unpadded hours are shown and the minutes are dropped, so
  // 90,061 gives "1d 1h".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0m"},          {59, "0m"},          {60, "1m"},          {3'600, "1h 00m"},
      {3'725, "1h 02m"},  {86'399, "23h 59m"}, {86'400, "1d 0h"},   {90'061, "1d 1h"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(util::human_duration(s), want) << s;
}

TEST(Printable, ReplacesControlCharactersKeepingLength) {
  EXPECT_EQ(util::printable("a\tb"), "a?b");
  // Length is counted in characters: the two bytes of this one control character become a single
  // question mark.
  EXPECT_EQ(util::printable("x\xC2\x85y"), "x?y");  // U+0085
  EXPECT_EQ(util::printable("line\r\nnext\x7f"), "line??next?");
  EXPECT_EQ(util::printable("ok 🚀 é\xC2\xA0"), "ok 🚀 é\xC2\xA0");  // emoji, é and NBSP kept
}

TEST(Tilde, HomeOnlyAtAFolderBoundary) {
  Env env = Env::for_home("/Users/a", KeptReadings::none());
  EXPECT_EQ(util::tilde(env, "/Users/a"), "~");
  EXPECT_EQ(util::tilde(env, "/Users/a/x"), "~/x");
  // The home is a prefix of this text but not a parent of this folder, so it must not be shortened
  // to "~b".
  EXPECT_EQ(util::tilde(env, "/Users/ab"), "/Users/ab");
  EXPECT_EQ(util::tilde(env, "/Users/ab/x"), "/Users/ab/x");
  EXPECT_EQ(util::tilde(env, "/tmp/x"), "/tmp/x");
  // A home with a trailing slash must give the same short form, without a doubled or missing
  // slash.
  env.home = "/Users/a/";
  EXPECT_EQ(util::tilde(env, "/Users/a/x"), "~/x");
  env.home.reset();
  EXPECT_EQ(util::tilde(env, "/Users/a/x"), "/Users/a/x");
}

// The hash is padded with zeros to sixteen digits, so ids have the same length whatever the value.
TEST(IdFor, Fnv1a64AsSixteenHexDigits) {
  EXPECT_EQ(util::id_for(""), "cbf29ce484222325");
  EXPECT_EQ(util::id_for("a"), "af63dc4c8601ec8c");  // published FNV-1a 64 vector
  EXPECT_EQ(util::id_for("foobar"), "85944171f73967e8");
  // The path's own bytes: a name with a byte that isn't UTF-8 and one with the character that
  // stands in for it are two folders.
  EXPECT_EQ(util::id_for(std::string("\xff")), fmt::format("{:016x}", util::fnv1a("\xff")));
  EXPECT_NE(util::id_for(std::string("\xff")), util::id_for("\xEF\xBF\xBD"));
}

TEST(Home, SetEmptyAndUnset) {
  EXPECT_EQ(Env::from_vars({{"HOME", ""}}, KeptReadings::none()).home, fs::path(""));
  EXPECT_FALSE(Env::from_vars({}, KeptReadings::none()).home);
}

TEST(LsofPath, DecodesEscapes) {
  // A cut-off or unknown escape stays as it is. In "\x+9" the two characters after the x are read
  // as a signed number, 9, which is a tab. The volume prefix is removed only when a slash follows
  // it, so the bare folder and "DataX" are left alone.
  const std::pair<std::string, std::string> cases[] = {
      {"a\\x20b", "a b"},
      {"a\\\\b", "a\\b"},
      {"end\\x2", "end\\x2"},
      {"a\\qb", "a\\qb"},
      {"caf\\xc3\\xa9", "café"},
      {"tab\\tnl\\n", "tab\tnl\n"},
      {"plus\\x+9", "plus\t"},
      {"trailing\\", "trailing\\"},
      {"/System/Volumes/Data/Users/a", "/Users/a"},
      {"/System/Volumes/Data", "/System/Volumes/Data"},
      {"/System/Volumes/DataX/y", "/System/Volumes/DataX/y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(util::lsof_path(in), want) << in;
}

TEST(LastLine, LastNonBlankLinePrintableAndCut) {
  EXPECT_EQ(util::last_line("one\ntwo\n\n   \n"), "two");
  EXPECT_EQ(util::last_line("first\r\nsecond\r\n"), "second");
  EXPECT_EQ(util::last_line("  \n\t\n"), "");
  EXPECT_EQ(util::last_line(""), "");
  EXPECT_EQ(util::last_line("only"), "only");
  // The ends are trimmed first, and only then is the inner tab turned into a question mark. The
  // other way round, tabs at the ends would survive as question marks.
  EXPECT_EQ(util::last_line("  error:\there  "), "error:?here");
  const std::string long_line(300, 'x');
  EXPECT_EQ(util::last_line("a\n" + long_line), std::string(240, 'x'));
  std::string accents;
  // Each é takes two bytes in UTF-8, so the 240 characters kept make 480 bytes. A cut by bytes
  // would give 240 here.
  for (int i = 0; i < 300; ++i) accents += "é";
  EXPECT_EQ(util::last_line(accents).size(), 480u) << "240 characters, not bytes";
}

TEST(SyncXattr, ReadsTheLinksOwnAttributes) {
  TempDir d;
  const fs::path f = d / "file";
  testing::write_file(f, "x");
  EXPECT_FALSE(util::has_sync_xattr(f));
  if (::setxattr(f.c_str(), "user.com.apple.icloud.flag", "1", 1, 0) != 0) {
    GTEST_SKIP() << "this file system has no user attributes";
  }
  EXPECT_TRUE(util::has_sync_xattr(f));
  fs::create_symlink(f, d / "link");
  // The link leads to the file that was just marked, so a check that followed it would answer
  // true.
  EXPECT_FALSE(util::has_sync_xattr(d / "link"));
}

TEST(DiskUsage, TotalsOfTheVolume) {
  TempDir d;
  const auto du = util::disk_usage(d.path());
  ASSERT_TRUE(du);
  EXPECT_GT(du->first, 0u);
  // The pair holds the total first and the available bytes second.
  EXPECT_LE(du->second, du->first);
  EXPECT_FALSE(util::disk_usage(d / "missing"));
}

// Read as df reads a volume: used = size - free, and the total is used + available, so blocks
// kept for the superuser count neither as used nor as free and (total - available) / total is
// df's "Use%".
TEST(DiskUsage, ReservedBlocksCountNeitherAsUsedNorAsFree) {
  struct Case {
    std::uint64_t blocks, free, available;
    std::uint64_t total, percent_full;
  };
  // First row: 1000 - 800 = 200 blocks are used, and with 750 available the total is 950. 200 /
  // 950 rounds to 21 percent. In the last row 950 are used and none are available, so the volume
  // counts as full although 50 blocks are free for the superuser.
  const Case cases[] = {
      {1000, 800, 750, 950, 21},                     // an ordinary ext4 disk: 5 % kept back
      {66053021, 59541841, 18573117, 25084297, 26},  // one that keeps most of its free blocks back
      {1000, 1000, 1000, 1000, 0},                   // nothing kept back, nothing used
      {1000, 0, 0, 1000, 100},                       // full
      {1000, 50, 0, 950, 100},                       // full for the person, the superuser's blocks free
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    const auto [total, available] = util::disk_usage_of(4096, c.blocks, c.free, c.available);
    EXPECT_EQ(total, c.total * 4096);
    EXPECT_EQ(available, c.available * 4096);
    // The cast to double comes before the division, as whole numbers would give 0 for anything
    // below full.
    EXPECT_EQ(std::lround(100.0 * static_cast<double>(total - available) / static_cast<double>(total)),
              static_cast<long>(c.percent_full));
  }
}

}  // namespace
}  // namespace dustpail
