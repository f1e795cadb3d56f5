#include "core/base/state.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/spawn.h"
#include "tests/support/support.h"

extern char** environ;

namespace dustpail {
namespace {

using testing::TempDir;
using testing::World;
namespace fs = std::filesystem;

unsigned lstat_mode(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(StateDir, CreatedWithMissingParentsAtMode0700) {
  World w;
  const fs::path target = w.home() / "a" / "b" / "state";
  w.env().state_dir = fs::path(target.string());
  ::umask(022);
  auto dir = state::secure_dir(w.env());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, target);
  EXPECT_EQ(lstat_mode(target), 0700u);
  EXPECT_EQ(lstat_mode(w.home() / "a"), 0700u);
  EXPECT_EQ(lstat_mode(w.home() / "a" / "b"), 0700u);
}

TEST(StateDir, DefaultsToHomeAndIgnoresHomeWhenStateIsSet) {
  World w;
  const std::string home = w.home().string();
  EXPECT_EQ(state::dir(Env::from_vars({{"HOME", home}})), w.home() / ".dustpail");
  EXPECT_EQ(state::dir(Env::from_vars({{"HOME", home}, {"DUSTPAIL_STATE", "relative/state"}})),
            fs::path("relative/state"));
  EXPECT_EQ(state::dir(Env::from_vars({{"DUSTPAIL_STATE", "relative/state"}})), fs::path("relative/state"));
  const Env none = Env::from_vars({});
  EXPECT_FALSE(state::dir(none));
  auto dir = state::secure_dir(none);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "DustPail couldn't find your home folder.");
  EXPECT_EQ(state::lock(none).error().text, "DustPail couldn't find your home folder.");
  EXPECT_EQ(state::lock(none).error().kind, JobError::Kind::Other);
  EXPECT_FALSE(state::file(none, "settings.json"));
}

TEST(StateDir, EmptyValueFailsWithTheSystemText) {
  World w;
  w.env().state_dir = fs::path("");
  auto dir = state::secure_dir(w.env());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "No such file or directory (os error 2)");
}

TEST(StateDir, LooseModeIsTightenedAndTightModeKept) {
  World w;
  fs::create_directory(w.state());
  ::chmod(w.state().c_str(), 0755);
  ASSERT_TRUE(state::secure_dir(w.env()));
  EXPECT_EQ(lstat_mode(w.state()), 0700u);
  ASSERT_TRUE(state::secure_dir(w.env()));
  EXPECT_EQ(lstat_mode(w.state()), 0700u);
}

TEST(StateDir, LinkFileAndForeignOwnerAreRefused) {
  World w;
  const std::string shown = w.state().string();
  const std::string not_real = shown + " isn't a real folder. Move it aside, then open DustPail again.";

  // A link to a good folder is refused and neither followed nor replaced.
  fs::create_directory(w.home() / "real");
  fs::create_directory_symlink(w.home() / "real", w.state());
  EXPECT_EQ(state::secure_dir(w.env()).error(), not_real);
  EXPECT_TRUE(fs::is_symlink(w.state()));
  EXPECT_EQ(state::lock(w.env()).error().text, not_real);
  fs::remove(w.state());

  testing::write_file(w.state(), "x");
  EXPECT_EQ(state::secure_dir(w.env()).error(), not_real);
  EXPECT_FALSE(state::journal_path(w.env()));
  fs::remove(w.state());

  if (!testing::is_root()) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directory(w.state());
  ::chmod(w.state().c_str(), 0755);
  ASSERT_EQ(::chown(w.state().c_str(), 65534, 65534), 0);
  EXPECT_EQ(state::secure_dir(w.env()).error(), shown + " belongs to another user. Fix its owner, then try again.");
  EXPECT_EQ(lstat_mode(w.state()), 0755u) << "a foreign folder's mode is left alone";
}

TEST(ReadPrivate, ReadsOnlyOwnRegularUtf8Files) {
  World w;
  const fs::path good = w.home() / "good.json";
  testing::write_file(good, "{\"a\":1} é");
  EXPECT_EQ(state::read_private(good), "{\"a\":1} é");

  testing::write_file(w.home() / "empty", "");
  EXPECT_EQ(state::read_private(w.home() / "empty"), "");

  fs::create_symlink(good, w.home() / "link.json");
  EXPECT_FALSE(state::read_private(w.home() / "link.json"));

  testing::write_file(w.home() / "bad", std::string("ok\xff\xfe", 4));
  EXPECT_FALSE(state::read_private(w.home() / "bad"));

  EXPECT_FALSE(state::read_private(w.home() / "missing"));
  EXPECT_FALSE(state::read_private(w.home())) << "a folder is not a regular file";

  ASSERT_EQ(::mkfifo((w.home() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(state::read_private(w.home() / "fifo")) << "a FIFO must not hang the read";

  if (testing::is_root()) {
    testing::write_file(w.home() / "foreign", "x");
    ASSERT_EQ(::chown((w.home() / "foreign").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(state::read_private(w.home() / "foreign"));
  }
}

bool has_temp_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(".") && n.ends_with(".tmp")) return true;
  }
  return false;
}

TEST(WritePrivate, ReplacesAtomicallyWithPrivateMode) {
  World w;
  const fs::path target = w.home() / "settings.json";
  testing::write_file(target, "old", 0644);
  ASSERT_TRUE(state::write_private(target, "new content"));
  EXPECT_EQ(testing::read_file(target), "new content");
  EXPECT_EQ(lstat_mode(target), 0600u);
  EXPECT_FALSE(has_temp_files(w.home()));
}

TEST(WritePrivate, ReplacesALinkItselfAndLeavesItsTargetAlone) {
  World w;
  const fs::path elsewhere = w.home() / "elsewhere.txt";
  testing::write_file(elsewhere, "precious");
  const fs::path target = w.home() / "last-scan.json";
  fs::create_symlink(elsewhere, target);
  ASSERT_TRUE(state::write_private(target, "{}"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testing::read_file(target), "{}");
  EXPECT_EQ(testing::read_file(elsewhere), "precious");
}

TEST(WritePrivate, FailureLeavesNoTempFileAndTargetUnchanged) {
  World w;
  // The target is a non-empty folder: the rename fails after the temp file was written.
  const fs::path target = w.home() / "busy";
  testing::write_file(target / "inside", "keep");
  auto r = state::write_private(target, "data");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_FALSE(has_temp_files(w.home()));
  EXPECT_EQ(testing::read_file(target / "inside"), "keep");

  // A missing folder fails at the create step with the not-found kind.
  auto missing = state::write_private(w.home() / "nope" / "x.json", "data");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FileError::Kind::NotFound);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  auto no_folder = state::write_private("/", "data");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text, "That file has no folder.");
}

TEST(Lock, RefusedInProcessUntilReleased) {
  World w;
  {
    auto first = state::lock(w.env());
    ASSERT_TRUE(first) << first.error().text;
    auto second = state::lock(w.env());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, state::kBusySentence);
    EXPECT_EQ(second.error().kind, JobError::Kind::Busy);
  }
  EXPECT_TRUE(state::lock(w.env()));
}

TEST(Lock, RefusedWhileAnotherProcessHoldsIt) {
  World w;
  ASSERT_TRUE(state::secure_dir(w.env()));
  // A separate program takes the lock and holds it (no fork of this threaded test process).
  // It retries, since our own probes below may hold the lock at the moment it first tries.
  char arg0[] = "/bin/sh";
  char flag[] = "-c";
  std::string script = std::string("until '") + DUSTPAIL_DPCORE + "' lock-hold 60 2>/dev/null; do sleep 0.05; done";
  char* argv[] = {arg0, flag, script.data(), nullptr};
  // The holder finds this world's state folder through its environment.
  std::vector<std::string> vars;
  for (const auto& [name, value] : w.child_env()) vars.push_back(name + "=" + value);
  vars.emplace_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, envp.data()), 0);
  posix_spawnattr_destroy(&attr);
  // Wait until the child holds it (the lock fails for us), then kill it.
  bool refused = false;
  for (int i = 0; i < 3000 && !refused; ++i) {
    auto attempt = state::lock(w.env());
    if (!attempt) {
      EXPECT_EQ(attempt.error().text, state::kBusySentence);
      refused = true;
    } else {
      attempt = std::unexpected(JobError{});  // release before trying again
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(refused);
  // The killed holder may take a moment to finish exiting; then the system releases its lock.
  bool released = false;
  for (int i = 0; i < 500 && !released; ++i) {
    released = state::lock(w.env()).has_value();
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(released) << "the system releases the lock when its process ends";
}

TEST(Lock, LinkAndFifoFailWithTheSystemText) {
  World w;
  ASSERT_TRUE(state::secure_dir(w.env()));
  testing::write_file(w.home() / "target", "");
  fs::create_symlink(w.home() / "target", w.state() / "lock");
  auto linked = state::lock(w.env());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, JobError::Kind::Other);
  EXPECT_NE(linked.error().text.find("(os error "), std::string::npos) << linked.error().text;

  fs::remove(w.state() / "lock");
  ASSERT_EQ(::mkfifo((w.state() / "lock").c_str(), 0600), 0);
  auto fifo = state::lock(w.env());  // must return at once, not wait for a reader
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().text.find("(os error "), std::string::npos) << fifo.error().text;
}

}  // namespace
}  // namespace dustpail
