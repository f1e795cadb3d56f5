/*
 * Checks how DustPail keeps its own files: the state folder and its modes, private reads and
 * atomic writes, locks, copies of damaged files, logs read from their end, and the sweep of what
 * dead processes left. Tests typically build a testing::World, whose Env leads to a home and a
 * state folder, put entries of a chosen kind there, call the state functions and then look at the
 * disk itself. The clock is a function in the Env, so tests about dates set their own. Lock tests
 * start a second process, because part of what they check is how two processes meet.
 */
#include "core/base/state.h"
#include "core/base/state_lines.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/agents/snippets.h"
#include "core/base/cache.h"
#include "core/base/fd.h"
#include "core/base/settings.h"
#include "core/base/spawn.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/clean/cache_exec.h"
#include "core/clean/journal.h"
#include "core/clean/review.h"
#include "core/platform/platform.h"
#include "core/safety/undo_agent.h"
#include "core/scan/git_cache.h"
#include "core/scan/git_store.h"
#include "core/scan/isolated.h"
#include "tests/support/background.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

extern char** environ;

namespace dustpail {
namespace {

using testing::TempDir;
using testing::World;
namespace fs = std::filesystem;

// Uses lstat, so a link would give its own mode and not its target's. 07777 keeps the setuid,
// setgid and sticky bits in view: a folder at 01700 would not pass for 0700. A failed lstat fails
// the test and yields 0, since st starts zeroed.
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
  // Under umask 022 a folder made with the usual 0777 ends at 0755, so the 0700 on the target and
  // on both missing parents has to be asked for by secure_dir. The umask belongs to the whole
  // process and stays set after this test.
  auto dir = state::secure_dir(w.env());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, target);
  EXPECT_EQ(lstat_mode(target), 0700u);
  EXPECT_EQ(lstat_mode(w.home() / "a"), 0700u);
  EXPECT_EQ(lstat_mode(w.home() / "a" / "b"), 0700u);
}

// DUSTPAIL_STATE wins over HOME and is used as given, so a relative value stays relative; without
// it the folder is .dustpail under HOME. With neither, dir and file give nothing, secure_dir gives
// a sentence, and lock gives the same sentence with kind Other, so it can't be taken for a busy
// lock.
TEST(StateDir, DefaultsToHomeAndIgnoresHomeWhenStateIsSet) {
  World w;
  const std::string home = w.home().string();
  EXPECT_EQ(state::dir(Env::from_vars({{"HOME", home}}, KeptReadings::none())), w.home() / ".dustpail");
  EXPECT_EQ(state::dir(Env::from_vars({{"HOME", home}, {"DUSTPAIL_STATE", "relative/state"}}, KeptReadings::none())),
            fs::path("relative/state"));
  EXPECT_EQ(state::dir(Env::from_vars({{"DUSTPAIL_STATE", "relative/state"}}, KeptReadings::none())),
            fs::path("relative/state"));
  const Env none = Env::from_vars({}, KeptReadings::none());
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
  // The link leads to a real folder of the same user, so the link itself is the one reason left to
  // refuse it. lock gives the same sentence as secure_dir.
  fs::create_directory_symlink(w.home() / "real", w.state());
  EXPECT_EQ(state::secure_dir(w.env()).error(), not_real);
  EXPECT_TRUE(fs::is_symlink(w.state()));
  EXPECT_EQ(state::lock(w.env()).error().text, not_real);
  fs::remove(w.state());

  testing::write_file(w.state(), "x");
  EXPECT_EQ(state::secure_dir(w.env()).error(), not_real);
  EXPECT_FALSE(state::journal_path(w.env()));
  fs::remove(w.state());

  // The skip comes after the link and file checks, so those have run for an ordinary user too,
  // although the test is then reported as skipped.
  if (!testing::is_root()) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directory(w.state());
  ::chmod(w.state().c_str(), 0755);
  // Root can open and change this folder whatever its owner, so the refusal rests on comparing
  // owner 65534 with the running user, 0, and not on a permission error.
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

  // The bytes ff and fe can't occur anywhere in UTF-8. The two good letters in front don't help:
  // the read gives the whole text or nothing.
  testing::write_file(w.home() / "bad", std::string("ok\xff\xfe", 4));
  EXPECT_FALSE(state::read_private(w.home() / "bad"));

  EXPECT_FALSE(state::read_private(w.home() / "missing"));
  EXPECT_FALSE(state::read_private(w.home())) << "a folder is not a regular file";

  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  ASSERT_EQ(::mkfifo((w.home() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(state::read_private(w.home() / "fifo")) << "a FIFO must not hang the read";

  if (testing::is_root()) {
    testing::write_file(w.home() / "foreign", "x");
    ASSERT_EQ(::chown((w.home() / "foreign").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(state::read_private(w.home() / "foreign"));
  }
}

// Looks for the names write_private gives its temporary files, which lie in the target's own
// folder. One left over means a write didn't clean up after itself.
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
  // The old file starts at 0644 so that the 0600 below shows the mode isn't taken over from the
  // file being replaced.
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
  // A rename onto a link replaces the link, while opening the link for writing would follow it and
  // overwrite elsewhere.txt.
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

// The second attempt comes from the same process while the first lock is in scope. Classic fcntl
// record locks belong to the process and would let it through, so the lock has to hold against its
// own process too. The kind Busy sets this refusal apart from failures such as a link in the
// lock's place, which come as Other.
TEST(Lock, RefusedInProcessUntilReleased) {
  World w;
  {
    auto first = state::lock(w.env());
    ASSERT_TRUE(first) << first.error().text;
    auto second = state::lock(w.env());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, state::kLockedSentence);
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
  // until runs dpcore again 0.05 seconds after a failed try. dpcore is a child of the shell, not
  // of this process, which matters for the cleanup below.
  std::string script = std::string("until '") + DUSTPAIL_DPCORE + "' lock-hold 60 2>/dev/null; do sleep 0.05; done";
  char* argv[] = {arg0, flag, script.data(), nullptr};
  // The holder finds this world's state folder through its environment.
  std::vector<std::string> vars;
  for (const auto& [name, value] : w.child_env()) vars.push_back(name + "=" + value);
  vars.emplace_back("PATH=/usr/bin:/bin");
  // envp points into the strings of vars, so vars must be complete before this: a later push_back
  // could move the strings and leave the pointers dangling. The null pointer marks the end of the
  // list for posix_spawn.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 puts the shell in a new process group whose id is its own pid. The kill(-pid) below
  // then reaches dpcore as well; killing the shell alone would leave dpcore running with the lock.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, envp.data()), 0);
  posix_spawnattr_destroy(&attr);
  // Wait until the child holds it (the lock fails for us), then kill it.
  bool refused = false;
  // Up to 3000 rounds with a pause of 10 ms give the holder at least 30 seconds. The result is
  // checked after the kill, so a failure doesn't leave the group running.
  for (int i = 0; i < 3000 && !refused; ++i) {
    auto attempt = state::lock(w.env());
    if (!attempt) {
      EXPECT_EQ(attempt.error().text, state::kLockedSentence);
      refused = true;
    } else {
      // Assigning an error destroys the lock held in attempt. Otherwise it would live through the
      // sleep too, and the holder's tries would nearly always meet a taken lock.
      attempt = std::unexpected(JobError{});  // release before trying again
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(refused);
  // The killed holder may take a moment to finish exiting; then the system releases its lock.
  bool released = false;
  // waitpid reaped the shell, but dpcore is the shell's child and can't be waited for here, so its
  // end is noticed by trying the lock: up to 500 tries, 10 ms apart, about 5 seconds. A lock won
  // here is released at the end of the statement that took it.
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
  // The text is searched only for its "(os error " part, which leaves the number open. The kind is
  // Other and not Busy, since waiting wouldn't make the link go away.
  EXPECT_NE(linked.error().text.find("(os error "), std::string::npos) << linked.error().text;

  fs::remove(w.state() / "lock");
  ASSERT_EQ(::mkfifo((w.state() / "lock").c_str(), 0600), 0);
  auto fifo = state::lock(w.env());  // must return at once, not wait for a reader
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().text.find("(os error "), std::string::npos) << fifo.error().text;
}


// ---- Files a person or another program may have written --------------------------------------

// ---- Change locks -------------------------------------------------------------------------

// This process's descriptor that leads to `file`, or -1.
int descriptor_of(const fs::path& file) {
  // /proc/self/fd holds one link per open descriptor, named by its number, whose target is the
  // path as the kernel knows it; `file` must therefore be absolute and free of links to compare
  // equal. link_ec is kept apart from ec so that an unreadable link is passed over and doesn't end
  // the loop.
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == file) return std::stoi(it->path().filename().string());
  }
  return -1;
}

// The flags a descriptor of this process was opened with, as the system tells them.
std::optional<int> open_flags(int fd) {
  // The kernel prints the flags in octal after a label of 6 characters; stoi skips the tab that
  // follows. On x86-64 the value 02100002 has access bits 2, which is O_RDWR, and includes
  // O_CLOEXEC, 02000000.
  const std::string info = testing::read_file("/proc/self/fdinfo/" + std::to_string(fd));
  const auto at = info.find("flags:");
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(info.substr(at + 6), nullptr, 8);
}

// A lock file left by an earlier version (any content, mode 0600) is taken over: opened for
// reading and writing (a network file system's lock needs a file open for writing), never
// passed on to children, and it names its holder.
TEST(ChangeLock, TheLockFileIsOpenForWritingAndNamesItsHolder) {
  World w;
  ASSERT_TRUE(state::secure_dir(w.env()));
  const fs::path file = w.state() / "settings.json.lock";
  testing::write_file(file, "an earlier holder's note", 0600);
  const auto held = state::lock_change(w.env(), "settings.json");
  ASSERT_TRUE(held) << held.error();
  const int fd = descriptor_of(file);
  ASSERT_GE(fd, 0) << "the lock file is open while the lock is held";
  const auto flags = open_flags(fd);
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags & O_ACCMODE, O_RDWR);
  EXPECT_NE(*flags & O_CLOEXEC, 0);
  EXPECT_EQ(testing::mode_of(file), 0600u);
  // The old note is longer than a process id with its line feed, so an exact match also shows that
  // nothing of the note was left behind the number.
  EXPECT_EQ(testing::read_file(file), std::to_string(::getpid()) + "\n");
}

// Another process holds the lock: a wait that runs out names it, and says when it is stopped.
TEST(ChangeLock, AWaitThatRunsOutNamesTheProcessHoldingItAndWhetherItIsStopped) {
  World w;
  ASSERT_TRUE(state::secure_dir(w.env()));
  testing::DpcoreRun holder({"change-lock-hold", "settings.json", "600"}, w.child_env());
  ASSERT_GT(holder.pid(), 0);
  const auto pid = static_cast<std::uint32_t>(holder.pid());
  // The holder notes its id once it has the lock, so this text is the sign that the lock is taken.
  // Trying earlier could succeed and make the next check fail by chance.
  ASSERT_TRUE(testing::wait_for_text(w.state() / "settings.json.lock", std::to_string(pid) + "\n"))
      << "the holder noted its id; " << holder.err();
  Env env = w.env();
  env.change_wait = std::chrono::milliseconds(0);
  const std::string who = fmt::format("Another DustPail process (dpcore, process {})", pid);
  EXPECT_EQ(testing::error_of(state::lock_change(env, "settings.json")),
            who + " is still saving a change. Try again in a moment.");

  ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // SIGSTOP may take effect a moment after kill returns, so the loop polls until the system
  // reports the process as stopped, for a minute at most. value_or puts a default ProcessLook in
  // place of a failed look.
  while (!platform::process_look(pid).value_or(platform::ProcessLook{}).stopped &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::error_of(state::lock_change(env, "settings.json")),
            who + " seems stuck: it was stopped in the middle of a change. Let it go on or quit it, then try again.");

  ::kill(holder.pid(), SIGKILL);
  // SIGKILL ends a stopped process as well. The wait comes before the last try because the lock
  // goes only when the holder has exited.
  ASSERT_TRUE(holder.wait()) << "the holder ended";
  EXPECT_TRUE(state::lock_change(env, "settings.json")) << "the lock went with its holder";
}

TEST(StateFile, TellsNothingWhatMayNotBeReadAndWhatIsInHandApart) {
  World w;
  TempDir outside;
  const fs::path file = w.state() / "settings.json";
  const fs::path own = w.home() / "dotfiles" / "settings.json";
  testing::write_file(own, "mine", 0600);
  testing::write_file(outside / "settings.json", "theirs", 0600);
  const struct {
    const char* what;
    std::function<void()> make;
    state::LinkRule links;
    state::FileState state;
    // Holds the file's bytes when state is Readable and the reason in words otherwise; the loop
    // picks the matching field of the result.
    std::string bytes_or_why;
    // Where the bytes really are: a link that is followed gives its target, own, and the other
    // rows give the path that was asked for.
    fs::path place;
  } cases[] = {
      {"nothing there", [] {}, state::LinkRule::InHome, state::FileState::Absent, "", file},
      {"a regular file", [&] { testing::write_file(file, "{}", 0600); }, state::LinkRule::Refuse,
       state::FileState::Readable, "{}", file},
      {"bytes that aren't UTF-8", [&] { testing::write_file(file, "caf\xe9", 0600); }, state::LinkRule::Refuse,
       state::FileState::Readable, "caf\xe9", file},
      {"a folder", [&] { fs::create_directories(file); }, state::LinkRule::InHome, state::FileState::Unreadable,
       "it isn't a regular file", file},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, state::LinkRule::InHome,
       state::FileState::Unreadable, "it isn't a regular file", file},
      {"a link, refused", [&] { fs::create_symlink(own, file); }, state::LinkRule::Refuse,
       state::FileState::Unreadable, "it's a link", file},
      {"a link to the user's file in the home folder", [&] { fs::create_symlink(own, file); },
       state::LinkRule::InHome, state::FileState::Readable, "mine", own},
      {"a link that leaves the home folder", [&] { fs::create_symlink(outside / "settings.json", file); },
       state::LinkRule::InHome, state::FileState::Unreadable, "it's a link that leads outside your home folder", file},
      {"a link through a link that leaves it",
       [&] {
         // The link at file points to out/settings.json in the home folder and looks as if it
         // stayed inside; the way out shows only when out is resolved too. Comparing the link's
         // own text with the home folder would let this row through.
         fs::create_directory_symlink(outside.path(), w.home() / "out");
         fs::create_symlink(w.home() / "out" / "settings.json", file);
       },
       state::LinkRule::InHome, state::FileState::Unreadable, "it's a link that leads outside your home folder", file},
      {"a link to nothing", [&] { fs::create_symlink(w.home() / "gone.json", file); }, state::LinkRule::InHome,
       state::FileState::Unreadable, "it's a link that leads nowhere", file},
      {"far above the limit",
       [&] {
         testing::write_file(file, "{}", 0600);
         fs::resize_file(file, 3'000'000);
       },
       state::LinkRule::Refuse, state::FileState::Unreadable, "it's 3 MB, far more than DustPail ever writes there",
       file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a new folder, since the last one may have left a folder, a FIFO or a
    // link at the same name. remove_all takes a link away without following it, so own and outside
    // survive.
    fs::remove_all(w.state());
    fs::remove_all(w.home() / "out");
    ASSERT_TRUE(state::secure_dir(w.env()));
    c.make();
    const auto got = state::read_state_file(w.env(), file, 1'000'000, c.links);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.state == state::FileState::Readable ? got.bytes : got.why, c.bytes_or_why);
    EXPECT_EQ(got.place, c.place);
  }
}

TEST(StateFile, AnotherUsersFileMayNotBeRead) {
  if (!testing::is_root()) GTEST_SKIP() << "needs root to give a file away";
  World w;
  const fs::path file = w.state() / "settings.json";
  // 0644 lets everyone read the file, and root could read it anyway, so the refusal must come from
  // the owner and not from a failed open.
  testing::write_file(file, "{}", 0644);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  const auto got = state::read_state_file(w.env(), file, 1000, state::LinkRule::InHome);
  EXPECT_EQ(got.state, state::FileState::Unreadable);
  EXPECT_EQ(got.why, "it belongs to another user");
}

TEST(StateFile, ACopyOfBytesThatArentUtf8IsWrittenOnce) {
  World w;
  ASSERT_TRUE(state::secure_dir(w.env()));
  const fs::path file = w.state() / "settings.json";
  const auto kept = state::keep_bad_copy(w.env(), file, "caf\xe9");
  ASSERT_TRUE(kept);
  // A rewrite through a temporary file and a rename would leave the same name and bytes; the inode
  // number would change, so it is noted before the second call.
  const ino_t first = testing::inode_of(*kept);
  const auto again = state::keep_bad_copy(w.env(), file, "caf\xe9");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *kept);
  EXPECT_EQ(testing::bad_copies(file), std::vector<fs::path>{*kept});
  EXPECT_EQ(testing::inode_of(*kept), first) << "the same bytes were written again";
  EXPECT_EQ(testing::read_file(*kept), "caf\xe9");
}

TEST(StateFile, DamagedCopiesAreDatedNeverWrittenOverAndTheFirstAlwaysStays) {
  World w;
  ASSERT_TRUE(state::secure_dir(w.env()));
  std::int64_t now = 1'700'000'000;
  // The clock reads now by reference, so adding to now later moves the program's time. stamp uses
  // the same variable and so gives the date the next copy must carry.
  w.env().clock = [&] { return time::from_unix(now); };
  const auto stamp = [&] { return time::local_format(time::from_unix(now), "%Y-%m-%d-%H%M%S"); };
  const fs::path file = w.state() / "review.json";
  // Names the program never makes in this shape: an undated copy, and a person's own notes.
  const std::vector<std::pair<std::string, std::string>> others = {
      {"review.json.bad", "an older damage kept under the undated name"},
      {"review.json.bad-notes", "my own notes"},
      {"review.json.bad-2023-11-14-221320-0", "not a number the program gives"},
  };
  // 1,700,000,000 is 2023-11-14 22:13:20 in UTC, so where local time is UTC the last of these
  // names is the first copy's own name with -0 added. Further copies are numbered from 2, so it
  // counts as somebody else's.
  for (const auto& [name, text] : others) testing::write_file(w.state() / name, text, 0600);
  std::vector<fs::path> made;
  // now stands still in this loop, so all the copies get one date: the first has no number, the
  // second ends in -2, the third in -3. It stops at kKeptBadCopies, the most that may stay.
  for (std::size_t i = 0; i < state::kKeptBadCopies; ++i) {
    const auto kept = state::keep_bad_copy(w.env(), file, fmt::format("damage {}", i));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->filename().string(), "review.json.bad-" + stamp() + (i == 0 ? "" : fmt::format("-{}", i + 1)))
        << "further copies of one second are numbered";
    made.push_back(*kept);
  }
  // bad_copies also lists the names in others, which is why their number is added; they don't use
  // up the limit.
  EXPECT_EQ(testing::bad_copies(file).size(), state::kKeptBadCopies + others.size()) << "nothing went yet";
  // Two more damages, a second later each: the first copy stays, the ones after it go in turn.
  for (std::size_t i = 0; i < 2; ++i) {
    // Each new second gives an unnumbered name again. With the limit reached, the first later
    // damage pushes out made[1] and the second made[2].
    ++now;
    const auto kept = state::keep_bad_copy(w.env(), file, fmt::format("later damage {}", i));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->filename().string(), "review.json.bad-" + stamp());
    EXPECT_EQ(testing::read_file(*kept), fmt::format("later damage {}", i));
  }
  EXPECT_EQ(testing::read_file(made[0]), "damage 0") << "the first copy stays";
  EXPECT_FALSE(fs::exists(made[1]));
  EXPECT_FALSE(fs::exists(made[2]));
  for (std::size_t i = 3; i < made.size(); ++i) EXPECT_EQ(testing::read_file(made[i]), fmt::format("damage {}", i));
  for (const auto& [name, text] : others) EXPECT_EQ(testing::read_file(w.state() / name), text) << name;
  EXPECT_EQ(testing::bad_copies(file).size(), state::kKeptBadCopies + others.size());
}

// Which copy came first is read from its name's date. A person who opened and saved the first
// copy gave it the newest time; a state folder put back from a backup without its times gave
// every copy the same one. Either way the first copy stays when later damage makes room.
TEST(StateFile, TheFirstDamagedCopyStaysWhateverItsFileTime) {
  constexpr std::int64_t kDay = 86400;
  // If age came from file times, each row would mislead: in the first the oldest copy looks
  // newest, in the second none is older than another, and in the third 1,800,000,000 minus the
  // index makes the first copy the newest.
  const struct {
    const char* name;
    std::function<std::int64_t(std::size_t copy, std::int64_t made)> mtime;  // the copy's file time afterwards
  } cases[] = {
      {"the first copy opened and saved today", [](std::size_t copy, std::int64_t made) {
         return copy == 0 ? 1'900'000'000 : made;
       }},
      {"the folder restored without times", [](std::size_t, std::int64_t) { return std::int64_t{1'800'000'000}; }},
      {"the times in the opposite order", [](std::size_t copy, std::int64_t) {
         return 1'800'000'000 - static_cast<std::int64_t>(copy);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    ASSERT_TRUE(state::secure_dir(w.env()));
    std::int64_t now = 1'700'000'000;
    w.env().clock = [&] { return time::from_unix(now); };
    const fs::path file = w.state() / "review.json";
    std::vector<fs::path> made;
    // now moves on a day after each copy, so the names carry different dates and their order is
    // the order of the damage.
    for (std::size_t i = 0; i < state::kKeptBadCopies; ++i, now += kDay) {
      const auto kept = state::keep_bad_copy(w.env(), file, fmt::format("damage {}", i));
      ASSERT_TRUE(kept);
      made.push_back(*kept);
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
      testing::set_mtime(made[i], c.mtime(i, 1'700'000'000 + static_cast<std::int64_t>(i) * kDay));
    }
    // Three more damages on later days: the first copy stays, the oldest after it go.
    for (std::size_t i = 0; i < 3; ++i, now += kDay) {
      ASSERT_TRUE(state::keep_bad_copy(w.env(), file, fmt::format("later damage {}", i)));
    }
    EXPECT_EQ(testing::read_file(made[0]), "damage 0") << "the first copy stays";
    // Three later damages push out made[1], made[2] and made[3]. This needs kKeptBadCopies to be
    // at least 4, since made[3] is looked at.
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_FALSE(fs::exists(made[i])) << made[i];
    for (std::size_t i = 4; i < made.size(); ++i) EXPECT_TRUE(fs::exists(made[i])) << made[i];
    EXPECT_EQ(testing::bad_copies(file).size(), state::kKeptBadCopies);
  }
}

// Every state file keeps each different damage in its own copy: the second never writes over
// the first.
TEST(StateFile, TwoDifferentDamagesInARowBothStayAsCopies) {
  const struct {
    const char* file;
    std::function<void(const Env&)> read;  // what reads (or, for the undo records, saves) it
  } cases[] = {
      {"settings.json", [](const Env& env) { (void)state::load_settings(env); }},
      {"protected.json", [](const Env& env) { (void)state::load_protected(env); }},
      {"review.json", [](const Env& env) { (void)review::load_to_change(env); }},
      {"undo-agent.json", [](const Env& env) { (void)undo_agent::save(env, {}); }},
      {"git-facts.json",
       [](const Env& env) {
         git::Cache cache;
         git::store::restore(env, cache);
       }},
      {"snippets.json", [](const Env& env) { (void)snippets::load_checked(env); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    World w;
    ASSERT_TRUE(state::secure_dir(w.env()));
    w.env().clock = [] { return time::from_unix(1'760'000'000); };
    const fs::path file = w.state() / c.file;
    const std::vector<std::string> damages = {"{ the first damage", "{ the second damage"};
    // The call on the damaged file is what makes the copy, so the second damage may be written
    // only after the first call. The clock stands still, so both copies fall in the same second
    // and the second one needs a name of its own.
    for (const auto& damage : damages) {
      testing::write_file(file, damage, 0600);
      c.read(w.env());
    }
    std::vector<std::string> kept;
    for (const auto& copy : testing::bad_copies(file)) kept.push_back(testing::read_file(copy));
    std::ranges::sort(kept);
    EXPECT_EQ(kept, damages);
  }
}

// A write that failed says why in the person's words: a full disk, a folder that can't be
// written (named), or else the system's own text with nothing to suggest.
TEST(StateFile, AFailedWriteSaysWhy) {
  const fs::path folder = "/home/me/.dustpail";
  // The row for EIO builds its expectation from os_error_text, so it doesn't depend on how the
  // system words that error.
  const struct {
    FileError error;
    std::string because;
    std::string fix;
  } cases[] = {
      {FileError::from_errno(ENOSPC), " because the disk is full", "Free some disk space"},
      {FileError::from_errno(EDQUOT), " because the disk is full", "Free some disk space"},
      {FileError::from_errno(EFBIG), " because the disk is full", "Free some disk space"},
      {FileError::from_errno(EROFS), " because /home/me/.dustpail can't be written", "Make that folder writable"},
      {FileError::from_errno(EACCES), " because /home/me/.dustpail can't be written", "Make that folder writable"},
      {FileError::from_errno(EPERM), " because /home/me/.dustpail can't be written", "Make that folder writable"},
      {FileError::from_errno(EIO), " (" + std::string(text::clause(os_error_text(EIO))) + ")", ""},
      {FileError::other("every name for a copy is taken"), " (every name for a copy is taken)", ""},
  };
  for (const auto& c : cases) {
    const auto got = state::unwritten(c.error, folder);
    EXPECT_EQ(got.because, c.because) << c.error.text;
    EXPECT_EQ(got.fix, c.fix) << c.error.text;
  }
}

// The state files read whole: a text followed by NUL bytes is damage, kept in a copy, never a
// good file; one far larger than the program ever writes is refused by its size, unread and
// left where it is, with the size in the sentence. The large files are sparse.
TEST(StateFile, TrailingNulBytesAreDamageAndAnOversizedFileIsNotRead) {
  const struct {
    const char* file;
    std::string good;
    // The sentence of the load that must change nothing, or "" when the file only reads as
    // nothing there.
    std::function<std::string(const Env&)> load;
  } cases[] = {
      {"protected.json", "[\"/a\"]",
       [](const Env& env) {
         auto r = state::load_protected(env);
         return r ? std::string() : r.error();
       }},
      {"review.json", review::state_text({}),
       [](const Env& env) {
         auto r = review::load_to_change(env);
         return r ? std::string() : r.error();
       }},
      {"last-scan.json", model::report_text(model::ScanReport{}),
       [](const Env& env) { return state::read_cache(env) ? std::string("read") : std::string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    World w;
    ASSERT_TRUE(state::secure_dir(w.env()));
    const fs::path file = w.state() / c.file;
    testing::write_file(file, c.good, 0600);
    // The answer means different things by file: for protected.json and review.json no text means
    // the load worked, for last-scan.json the word "read" does. Wrapping the literal in
    // std::string makes == compare letters and not pointers.
    ASSERT_EQ(c.load(w.env()), c.file == std::string("last-scan.json") ? "read" : "") << "the good text reads";

    // A reader that stops at the first NUL, as C string functions do, would take this for the good
    // text.
    testing::write_file(file, c.good + std::string(3, '\0'), 0600);
    const auto damaged = c.load(w.env());
    if (c.file == std::string("last-scan.json")) {
      EXPECT_EQ(damaged, "");
    } else {
      ASSERT_EQ(testing::bad_copies(file).size(), 1u) << damaged;
      EXPECT_EQ(testing::read_file(testing::bad_copies(file).front()), c.good + std::string(3, '\0'));
      EXPECT_NE(damaged.find("A copy is kept in " + testing::bad_copies(file).front().filename().string()),
                std::string::npos)
          << damaged;
      // The copy is taken away so that the check after the oversized load can ask for no copies at
      // all.
      fs::remove(testing::bad_copies(file).front());
    }

    // resize_file stretches the good text to 300,000,000 bytes, and the new part reads as NULs.
    // Had the file been read, it would count as damage and be copied as in the step before.
    testing::write_file(file, c.good, 0600);
    fs::resize_file(file, 300'000'000);  // sparse: no disk is used
    const auto oversized = c.load(w.env());
    EXPECT_TRUE(testing::bad_copies(file).empty()) << "nothing was read to copy";
    EXPECT_EQ(fs::file_size(file), 300'000'000u);
    if (c.file == std::string("last-scan.json")) {
      EXPECT_EQ(oversized, "");
    } else {
      EXPECT_NE(oversized.find(fmt::format("{} ({}, far more than DustPail ever writes there)",
                                           file.string(), "it's 300 MB")),
                std::string::npos)
          << oversized;
    }
  }
}

// A journal larger than the most that is read gives its newest lines, each whole.
TEST(StateFile, ALongJournalIsReadFromItsEnd) {
  World w;
  ASSERT_TRUE(state::secure_dir(w.env()));
  const fs::path journal = w.state() / "journal.jsonl";
  std::vector<std::string> lines;
  for (const char* run : {"20260101-000000-0001", "20260102-000000-0002", "20260103-000000-0003"}) {
    const clean::JournalEntry entry{run, time::from_unix(1'767'225'600), std::string(clean::kDone), {}, std::nullopt};
    ASSERT_TRUE(clean::append(journal, entry));
    // The lines are rebuilt only to learn their lengths, so the limits below follow the format if
    // it changes. This relies on append writing just this text and a line feed.
    lines.push_back(json::compact(clean::to_json(entry)) + "\n");
  }
  const std::uint64_t last_two = lines[1].size() + lines[2].size();
  // With a limit of last_two the tail starts exactly at the second line, which must be kept whole;
  // one byte more takes in the line feed before it and changes nothing; one byte less cuts the
  // second line's first character, so that line is dropped. A limit of 3 holds just the end of the
  // last line and gives no entry.
  const struct {
    std::uint64_t max;
    std::vector<std::string> runs;
  } cases[] = {
      {last_two + lines[0].size(), {"20260101-000000-0001", "20260102-000000-0002", "20260103-000000-0003"}},
      {last_two + 1, {"20260102-000000-0002", "20260103-000000-0003"}},
      {last_two, {"20260102-000000-0002", "20260103-000000-0003"}},
      {last_two - 1, {"20260103-000000-0003"}},
      {3, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> runs;
    for (const auto& e : clean::read_journal(journal, c.max)) runs.push_back(e.run);
    EXPECT_EQ(runs, c.runs) << c.max;
    // Read from the end the same lines come, newest first.
    std::vector<std::string> back;
    clean::read_journal_backward(journal, [&](clean::JournalEntry&& e) {
      back.push_back(e.run);
      return true;
    }, c.max);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, c.runs) << c.max;
  }
  EXPECT_EQ(clean::read_journal(journal).size(), 3u);
}

// A log read from its end backwards gives the lines its tail holds, newest first, and stops when
// told: whatever the lines' lengths against the blocks it reads, with or without a final line
// feed, with carriage returns and empty lines, and with the limit cutting a line in two.
TEST(StateFile, ALogIsReadBackwardsLineByLine) {
  testing::TempDir t;
  const std::string wide(150'000, 'w');  // more than two of the reader's blocks
  std::string many;
  for (int i = 0; i < 20'000; ++i) many += fmt::format("line {}\n", i);
  const struct {
    const char* name;
    std::string text;
    std::uint64_t max;
  } cases[] = {
      {"empty", "", state::kNoLimit},
      {"one line without its line feed", "only", state::kNoLimit},
      {"carriage returns and empty lines", "a\r\n\nb\n\n\nc\r\n", state::kNoLimit},
      {"a line wider than the blocks", "first\n" + wide + "\nlast\n", state::kNoLimit},
      {"many short lines over many blocks", many, state::kNoLimit},
      {"the limit cuts the wide line", "first\n" + wide + "\nlast\n", 1000},
      {"the limit starts right at a line", "first\nsecond\nthird\n", 12},
      {"the limit inside many lines", many, 70'001},
  };
  for (const auto& c : cases) {
    const fs::path file = t / "log";
    testing::write_file(file, c.text, 0600);
    // What the backward reader must give is worked out from read_private_tail with the same limit,
    // so the two readers are held to each other.
    const auto tail = state::read_private_tail(file, c.max);
    ASSERT_TRUE(tail) << c.name;
    std::vector<std::string> want;
    for (const auto line : text::lines(*tail)) {
      if (!line.empty()) want.emplace_back(line);
    }
    std::reverse(want.begin(), want.end());
    std::vector<std::string> got;
    state::read_private_lines_backward(file, c.max, [&](std::string_view line) {
      got.emplace_back(line);
      return true;
    });
    EXPECT_EQ(got, want) << c.name;
    // Told to stop, it gives no more.
    std::size_t given = 0;
    // ++given < 2 is true for the first line and false for the second, so given ends at 0 for a
    // file without lines, 1 for one line and 2 for more.
    state::read_private_lines_backward(file, c.max, [&](std::string_view) { return ++given < 2; });
    EXPECT_EQ(given, std::min<std::size_t>(2, want.size())) << c.name;
  }
  std::size_t none = 0;
  state::read_private_lines_backward(t / "absent", state::kNoLimit, [&](std::string_view) { return ++none > 0; });
  EXPECT_EQ(none, 0u);
}

// ---- What killed processes leave behind -------------------------------------------------------

constexpr std::string_view kClock = "1700000000123456789";

TEST(Leftovers, NamesAreReadInExactlyTheShapesTheProgramWrites) {
  const std::string clock(kClock);
  // The target's name inside a temporary file's name may have dots of its own, as in .a.b.1, so
  // the process id has to be found by counting parts from the end. folder is true for the run- and
  // backup- names and false for those that start with a dot.
  const struct {
    std::string name;
    std::uint32_t pid;
    bool folder;
  } known[] = {
      {".settings.json.4242." + clock + ".0.tmp", 4242, false},
      {".a.b.1." + clock + ".13.tmp", 1, false},
      {".update-9-0123456789ab", 9, false},
      {"run-77-" + clock, 77, true},
      {"run-77-1234567890", 77, true},
      {"backup-123-" + clock + "-0", 123, true},
  };
  for (const auto& k : known) {
    const auto got = state::leftover_of(k.name);
    ASSERT_TRUE(got) << k.name;
    EXPECT_EQ(got->pid, k.pid) << k.name;
    EXPECT_EQ(got->folder, k.folder) << k.name;
  }
  // Dates, notes and versions; a missing, extra, short, padded or foreign part; process 0.
  const std::vector<std::string> others = {
      "backup-2024-05-01", "backup-2024-12-31", "backup-2024-12", "run-2025-notes", "run-2025-12", "run-2025-05-01",
      "backup-before-update", "backup-77777-fresh", "backup-notes", "backup-", "backup-12-" + clock,
      "backup-12-" + clock + "-0-1", "backup-12-" + clock + "-01", "backup-012-" + clock + "-0",
      "backup-0-" + clock + "-0", "backups-1-" + clock + "-0", "run-77", "run-", "run-77-" + clock + "-0",
      "run-5-123456789", "run-5-0123456789012", "run-99999999999-" + clock, "runner", ".update-9-abc",
      ".update-9-0123456789AB", ".update-9-0123456789abc", ".update-", ".settings.json.tmp",
      ".4242." + clock + ".0.tmp", "settings.json.4242." + clock + ".0.tmp", ".x.4242.99.0.tmp",
      ".x.4242." + clock + ".00.tmp", ".x.0." + clock + ".3.tmp"};
  // Some of these miss by little: run-5-123456789 has nine digits where the ten of
  // run-77-1234567890 pass, 99999999999 doesn't fit a 32-bit process id, and backup-012 and the
  // counter 01 have a leading zero.
  for (const auto& name : others) {
    EXPECT_EQ(state::leftover_of(name), std::nullopt) << name;
  }
}

// The names the writers really give: write_private's temporary file (seen as it is created), a
// cache run's folder and a backup's copy.
TEST(Leftovers, WhatTheProgramMakesIsKnownByItsName) {
  World w;
  ASSERT_TRUE(state::secure_dir(w.env()));
  std::vector<std::pair<std::string, bool>> made;  // name, folder
  // The temporary file is renamed away before write_private returns, so its name has to be caught
  // as it appears. Watching IN_CREATE alone leaves out the rename onto settings.json, which is
  // reported as a move. IN_NONBLOCK makes the read return at once if nothing was queued.
  const UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), w.state().c_str(), IN_CREATE), 0);
  ASSERT_TRUE(state::write_private(w.state() / "settings.json", "{}"));
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch.get(), events, sizeof events);
  // Events have different lengths: each is a fixed head followed by len bytes of name, padded with
  // NULs. A failed read gives -1, the loop doesn't run, and the count of three below catches it.
  for (ssize_t at = 0; at < got;) {
    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
    if (e->len > 0) made.emplace_back(e->name, false);
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  auto run = caches::RunDir::make(w.env());
  ASSERT_TRUE(run) << run.error();
  made.emplace_back(run->path().filename().string(), true);
  testing::GitRepo repo(w.home() / "shop");
  repo.commit("first", 1'700'000'000, {{"a.txt", "a\n"}});
  auto copy = git::Isolated::copy(w.env(), repo.path(), "main", w.state());
  ASSERT_TRUE(copy) << copy.error();
  made.emplace_back(copy->work().filename().string(), true);

  ASSERT_EQ(made.size(), 3u);
  for (const auto& [name, folder] : made) {
    const auto left = state::leftover_of(name);
    ASSERT_TRUE(left) << name;
    EXPECT_EQ(left->pid, static_cast<std::uint32_t>(::getpid())) << name;
    EXPECT_EQ(left->folder, folder) << name;
  }
}

// An entry goes when its name has a known shape, its kind fits, and the process in the name is
// gone, or is running but began long after the entry's time, so the id was given again. This
// process's own entries stay whatever their time.
TEST(Leftovers, WhatGoneProcessesLeftIsSweptAndEverythingElseStays) {
  World w;
  TempDir outside;
  testing::write_file(outside / "keep.txt", "not ours");
  const fs::path s = w.state();
  ASSERT_TRUE(state::secure_dir(w.env()));
  testing::Reaped other({"/bin/sleep", "600"});
  ASSERT_GT(other.pid(), 0);
  const auto other_started = platform::process_start(static_cast<std::uint32_t>(other.pid())).started;
  const auto self_started = platform::process_start(static_cast<std::uint32_t>(::getpid())).started;
  ASSERT_TRUE(other_started && self_started);
  std::vector<std::string> kept;
  const auto made = [&](const std::string& name, bool folder, bool stays, std::optional<std::int64_t> at = {}) {
    if (folder) {
      testing::write_file(s / name / "objects" / "pack", std::string(4096, 'p'));
      fs::create_symlink(outside / "keep.txt", s / name / "link");  // removed, never followed
    } else {
      testing::write_file(s / name, "partial");
    }
    // The time is set last, because making entries inside a folder renews the folder's own time.
    if (at) testing::set_mtime(s / name, *at);
    if (stays) kept.push_back(name);
  };
  const std::string clock(kClock);
  const std::string dead = std::to_string(testing::gone_pid());
  const std::string me = std::to_string(::getpid());
  const std::string live = std::to_string(other.pid());
  // A file system whose clock lags this machine's by more than the slack.
  const std::int64_t far_behind = 2 * state::kClockSlack;

  // Left by processes that are gone.
  made("backup-" + dead + "-" + clock + "-0", true, false);
  made("run-" + dead + "-" + clock, true, false);
  made(".update-" + dead + "-0123456789ab", false, false);
  made(".settings.json." + dead + "." + clock + ".0.tmp", false, false);
  // Left under a running process's id long before it started: the id was given again.
  made("run-" + live + "-" + clock, true, false, *other_started - far_behind);

  // This process's own, however far behind the file system's clock is.
  made("backup-" + me + "-" + clock + "-1", true, true, *self_started - far_behind);
  made(".snippets.json." + me + "." + clock + ".2.tmp", false, true, *self_started - far_behind);
  // A running process's, on a file system whose clock lags a minute, and one made now.
  made("backup-" + live + "-" + clock + "-3", true, true, *other_started - 60);
  // The clock part differs from kClock because the same name with kClock is the entry above that
  // must go. No time is set, so this one counts as made now.
  made("run-" + live + "-1700000000000000001", true, true);
  // A gone process's name on an entry of the other kind.
  made("run-" + dead + "-1700000000000000002", false, true);
  // A folder named like a temporary file: process and shape fit, but the kind doesn't, so the name
  // has to be compared with what is really on the disk.
  made(".snippets.json." + dead + "." + clock + ".4.tmp", true, true);
  // Names the program doesn't write: dates, notes and others.
  const std::vector<std::string> other_folders = {"backup-2024-05-01",
                                                  "backup-2024-12-31",
                                                  "run-2025-notes",
                                                  "run-2025-05-01",
                                                  "backup-" + dead + "-12-31",
                                                  "backup-" + dead + "-notes",
                                                  "backup-" + dead + "-before-update",
                                                  "backup-" + dead + "-" + clock,
                                                  "run-" + dead + "-notes",
                                                  "run-" + dead,
                                                  "backup-notes",
                                                  "run-",
                                                  "runner"};
  // Several of these carry the id of a process that is gone, so no live owner spares them; the
  // shape of the name alone keeps them.
  for (const auto& name : other_folders) made(name, true, true);
  const std::vector<std::string> other_files = {".settings.json.tmp", "settings.json", ".update-",
                                                ".update-" + dead + "-abc"};
  for (const auto& name : other_files) made(name, false, true);

  state::sweep_leftovers(w.env());
  std::sort(kept.begin(), kept.end());
  // The whole listing is compared, so this finds an entry that should have gone, one that should
  // have stayed, and anything the sweep might leave behind itself.
  EXPECT_EQ(testing::names_in(s), kept);
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "not ours");
}

}  // namespace
}  // namespace dustpail
