// The cache tool runner and its run folder, with real child processes.
#include "core/clean/cache_exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/text.h"
#include "tests/clean/cache_fixture.h"

namespace dustpail::caches {
namespace {

namespace t = dustpail::testing;
using namespace std::chrono_literals;

// Standard output alone passes the limit: the tool sends 100000 bytes and the first kKeptOutput
// are kept. ERR still follows, so standard error isn't counted against that limit, and cut output
// is no failure.
TEST(CacheExec, KeepsTheFirst64KiBOfOutputThenStandardError) {
  t::CacheWorld w;
  // The shell gets '\0', which tr reads as the NUL byte, so the zeros become letters that can be
  // compared as text.
  const auto tool = w.tool("chatty", "/usr/bin/head -c 100000 /dev/zero | /usr/bin/tr '\\0' a\necho ERR >&2");
  const Ran ran = exec(w.env, tool, {}, 30s, w.home());
  EXPECT_TRUE(ran.ok);
  EXPECT_FALSE(ran.timed_out);
  EXPECT_EQ(ran.text, std::string(kKeptOutput, 'a') + "ERR\n");
}

// /usr/bin/env prints the environment the child really received, and the whole list is compared in
// order, so an extra variable fails the test just as a missing one does.
TEST(CacheExec, ToolSeesOnlyTheClearedEnvironment) {
  t::CacheWorld w;
  // Everything this process has, a secret among it.
  w.env.vars = Env::from_process(KeptReadings::none()).vars;
  w.env.vars.insert_or_assign("DUSTPAIL_TEST_SECRET", "hunter2");
  w.env.vars.insert_or_assign("USER", "ann");
  w.env.vars.insert_or_assign("LOGNAME", "ann");
  w.env.vars.insert_or_assign("TMPDIR", "/tmp");
  w.env.vars.insert_or_assign("LANG", "en_US.UTF-8");
  // The variables that place tools' files go through: a tool clears the cache the scan found.
  w.env.vars.insert_or_assign("XDG_CACHE_HOME", "/home/ann/.caches");
  w.env.vars.insert_or_assign("GOMODCACHE", "/home/ann/mods");
  // The process running the tests may have these set, and one passed on would add a line to the
  // exact list below.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "GOPATH", "GOCACHE"}) w.env.vars.erase(name);
  const Ran ran = exec(w.env, "/usr/bin/env", {}, 30s, w.home());
  ASSERT_TRUE(ran.ok) << ran.text;
  EXPECT_EQ(ran.text.find("hunter2"), std::string::npos);
  std::vector<std::string> lines;
  for (const auto line : text::lines(ran.text)) lines.emplace_back(line);
  // LANG was given as en_US.UTF-8 but arrives as C.UTF-8: the tools' language is fixed, not passed
  // on.
  const std::vector<std::string> expected = {
      "HOME=" + w.home().string(),
      "USER=ann",
      "LOGNAME=ann",
      "TMPDIR=/tmp",
      "XDG_CACHE_HOME=/home/ann/.caches",
      "GOMODCACHE=/home/ann/mods",
      "PATH=/usr/bin:" + w.tools().string(),
      "LANG=C.UTF-8",
      "NO_COLOR=1",
      "CI=1",
      "HOMEBREW_NO_AUTO_UPDATE=1",
      "HOMEBREW_NO_ANALYTICS=1",
      "HOMEBREW_NO_ENV_HINTS=1",
      "HOMEBREW_NO_INSTALL_CLEANUP=1",
  };
  EXPECT_EQ(lines, expected);

  // Unset variables are left out, not passed empty.
  w.env.vars.clear();
  // HOME comes from env.home, not from vars, so both have to be emptied.
  w.env.home.reset();
  const Ran bare = exec(w.env, "/usr/bin/env", {}, 30s, w.tools());
  EXPECT_EQ(bare.text.find("HOME="), std::string::npos);
  EXPECT_EQ(bare.text.find("USER="), std::string::npos);
  EXPECT_NE(bare.text.find("PATH=/usr/bin:"), std::string::npos);
}

TEST(CacheExec, RunsInTheGivenFolder) {
  t::CacheWorld w;
  const auto tool = w.tool("where", "/bin/pwd");
  EXPECT_EQ(exec(w.env, tool, {}, 30s, w.tools()).text, w.tools().string() + "\n");
}

// A non-zero exit status and a death by signal both count as failure, not as a time-out, and the
// text printed before the end is kept. In the second body $$ is the shell's own process id.
TEST(CacheExec, EndingBadlyIsNotOk) {
  t::CacheWorld w;
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"echo half; exit 4", "half\n"},
      {"echo gone; kill -KILL $$", "gone\n"},
  };
  for (const auto& c : cases) {
    const Ran ran = exec(w.env, w.tool("bad", c.body), {}, 30s, w.home());
    EXPECT_FALSE(ran.ok) << c.body;
    EXPECT_FALSE(ran.timed_out) << c.body;
    EXPECT_EQ(ran.text, c.text) << c.body;
  }
}

TEST(CacheExec, MissingProgramGivesTheSystemsText) {
  t::CacheWorld w;
  for (const fs::path& tool : {w.tools() / "nope", fs::path("nope")}) {
    const Ran ran = exec(w.env, tool, {}, 30s, w.home());
    EXPECT_FALSE(ran.ok);
    EXPECT_FALSE(ran.timed_out);
    EXPECT_EQ(ran.text, os_error_text(ENOENT));
  }
}

// The ignored TERM is inherited by both sleeps, so a polite signal ends nothing here. The
// background sleep would run for 1000 seconds, long after the test, unless the whole group is
// killed.
TEST(CacheExec, TimeOutKillsAToolIgnoringTermAndWhatItStarted) {
  t::CacheWorld w;
  const fs::path pid_file = w.home() / "child.pid";
  const auto tool = w.tool("stuck", fmt::format("trap '' TERM\n/bin/sleep 1000 &\necho $! > {}\necho started\n"
                                                "while :; do /bin/sleep 1; done",
                                                pid_file.string()));
  const Ran ran = exec(w.env, tool, {}, 1s, w.home());
  EXPECT_TRUE(ran.timed_out);
  EXPECT_FALSE(ran.ok);
  EXPECT_EQ(ran.text, "");  // what arrived before the limit is dropped
  // The tool must have written its file within the one second limit: text_of gives "" for a
  // missing file, and std::stoi throws on that.
  const pid_t child = std::stoi(t::text_of(pid_file));
  EXPECT_TRUE(t::ended(child));
}

TEST(CacheExec, PipesHeldAfterTheToolEndedAreCutAndTheGroupKilled) {
  t::CacheWorld w;
  const fs::path pid_file = w.home() / "child.pid";
  const auto tool = w.tool("leaves", fmt::format("/bin/sleep 1000 &\necho $! > {}\necho hi\nexit 0", pid_file.string()));
  // The background sleep inherits the tool's output pipes and holds them open for 1000 seconds, so
  // waiting for end of file would run into the 600 second limit. The run has to go by the tool's
  // own end.
  const Ran ran = exec(w.env, tool, {}, 600s, w.home());
  EXPECT_TRUE(ran.ok);  // the tool's own exit status
  EXPECT_FALSE(ran.timed_out);
  EXPECT_EQ(ran.text, "hi\n");
  EXPECT_TRUE(t::ended(std::stoi(t::text_of(pid_file))));
}

TEST(RunDir, NamedModeAndRemoved) {
  t::CacheWorld w;
  const auto at = time::from_unix(1'700'000'000, 123'456'789);
  w.env.clock = [&] { return at; };
  fs::path path;
  {
    // The inner block ends this object's life before the check that the folder is gone.
    auto dir = RunDir::make(w.env);
    ASSERT_TRUE(dir) << dir.error();
    path = dir->path();
    EXPECT_EQ(path, w.state() / fmt::format("run-{}-1700000000123456789", ::getpid()));
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits too, so exactly 0700 is required.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(path));
    t::write_file(path / "deep" / "package.json", "{}");

    // The same name at the same instant is refused, not shared.
    auto twin = RunDir::make(w.env);
    ASSERT_FALSE(twin);
    EXPECT_EQ(twin.error(), fmt::format("can't make a run folder ({})", os_error_text(EEXIST)));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

  // Another instant, another name.
  auto first = RunDir::make(w.env);
  // One nanosecond is enough: the name ends in ...790 instead of ...789, while the first folder
  // still exists.
  const auto later = at + std::chrono::nanoseconds(1);
  w.env.clock = [&] { return later; };
  auto second = RunDir::make(w.env);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
}

TEST(RunDir, LeavesALinkOrAnotherFolderInItsPlaceAlone) {
  t::CacheWorld w;
  const fs::path target = w.home() / "precious";
  t::write_file(target / "keep.txt", "mine");
  for (const bool link : {true, false}) {
    fs::path path;
    {
      auto dir = RunDir::make(w.env);
      ASSERT_TRUE(dir) << dir.error();
      path = dir->path();
      // With the real run folder moved away, whatever stands at the path at the end of the block
      // is not what RunDir made. Following the link would empty "precious".
      fs::rename(path, w.home() / "moved");
      if (link) {
        fs::create_symlink(target, path);
      } else {
        t::write_file(path / "other.txt", "someone else's");
      }
    }
    if (link) {
      EXPECT_TRUE(fs::is_symlink(path));
      fs::remove(path);
    } else {
      EXPECT_EQ(t::text_of(path / "other.txt"), "someone else's");
      fs::remove_all(path);
    }
    EXPECT_EQ(t::text_of(target / "keep.txt"), "mine");
    fs::remove_all(w.home() / "moved");
  }
}

TEST(RunDir, TheFoldersOfKilledRunsAreSweptFirst) {
  t::CacheWorld w;
  const std::string dead = fmt::format("run-{}-1700000000000000000", t::gone_pid());
  // The name holds this living process's id and the oldest of times, so the sweep must go by the
  // process, not by age.
  const std::string live = fmt::format("run-{}-1", ::getpid());
  t::write_file(w.state() / dead / "node_modules" / "x.js", "left by a killed run");
  t::write_file(w.state() / live / "x", "in use");
  auto dir = RunDir::make(w.env);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_FALSE(fs::exists(w.state() / dead));
  EXPECT_TRUE(fs::exists(w.state() / live / "x"));
}

TEST(RunDir, NoStateFolderGivesItsSentence) {
  t::CacheWorld w;
  t::write_file(w.home() / "not-a-folder", "");
  w.env.state_dir = w.home() / "not-a-folder";
  auto dir = RunDir::make(w.env);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), fmt::format("{} isn't a real folder. Move it aside, then open DustPail again.",
                                     (w.home() / "not-a-folder").string()));
}

}  // namespace
}  // namespace dustpail::caches
