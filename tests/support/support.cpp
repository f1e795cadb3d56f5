/*
 * Gives tests their surroundings: temp folders with an Env built on them, files with chosen modes
 * and times, child programs, git repositories and limits set by the kernel. Commands go through
 * run_command_without to spawn::run, and the git helpers add a fixed identity on top. Most
 * problems are reported as non-fatal test failures, so a helper still returns a value afterwards.
 * FileSizeLimit alters the whole process until it is destroyed.
 */
#include "tests/support/support.h"

#include "core/base/time.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/spawn.h"
#include "core/scan/kept.h"

extern char** environ;

namespace dustpail::testing {

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
  // mkdtemp writes the chosen name over the X's, so it needs a string of its own to change.
  std::string tmpl = (parent / "dustpail-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  // Canonical, so paths compared with what the code resolves agree.
  path_ = fs::canonical(made);
}

TempDir::~TempDir() {
  // Make every folder writable again (tests lock some) before removing; links are removed,
  // never followed.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder is opened up while the iterator stands on it, before the increment tries to descend
    // into it; a folder with mode 0000 is therefore readable in time.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

// `dir_` is declared before `env_`, so the folder exists by the time the Env is built from its
// path.
World::World() : env_(Env::for_home(dir_.path(), scan::fresh_readings())) {}

const Env& plain_env() {
  static const Env env = Env::for_home("/nonexistent/dustpail-test-home", scan::fresh_readings());
  return env;
}

// `env` is taken by value, so the caller's own clock keeps running.
Env at_time(Env env, std::int64_t unix_seconds) {
  env.clock = [unix_seconds] { return time::from_unix(unix_seconds); };
  return env;
}

std::vector<std::pair<std::string, std::string>> World::child_env() const {
  return {{"HOME", home().string()}, {"DUSTPAIL_STATE", state().string()}};
}

// The mode is set last and by chmod, so the umask can't trim it, a file that already existed gets
// it too, and a read-only mode such as 0400 doesn't block the writing.
void write_file(const fs::path& path, const std::string& content, unsigned mode) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  ::chmod(path.c_str(), mode);
}

// A file that is missing or can't be opened reads as empty text, without a failure.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<fs::path> bad_copies(const fs::path& file) {
  std::vector<fs::path> out;
  std::error_code ec;
  const std::string prefix = file.filename().string() + ".bad";
  // A missing folder simply gives no copies. Directory order is unspecified, hence the sort at the
  // end.
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) out.push_back(it->path());
  }
  std::ranges::sort(out);
  return out;
}

std::string only_bad_copy(const fs::path& file) {
  const auto copies = bad_copies(file);
  EXPECT_EQ(copies.size(), 1u) << "copies of " << file;
  return copies.size() == 1 ? read_file(copies.front()) : std::string();
}

ino_t inode_of(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask keeps setuid, setgid and sticky along with the nine permission bits, and drops the
  // file type.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // Unlike `bad_copies`, this throws when the folder can't be read, so a wrong path doesn't pass
  // for an empty folder.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

void append_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f << content;
}

void set_mtime(const fs::path& path, std::int64_t unix_seconds) {
  timespec times[2];
  times[0].tv_sec = unix_seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set,
                                           const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    const bool replaced = std::ranges::any_of(set, [&](const auto& v) { return v.first == name; });
    // `drop` filters inherited entries only: a name in both lists is still added from `set`. Names
    // are compared whole, up to the first "=", so dropping "PATH" leaves "PATHS" alone.
    if (!replaced && std::ranges::find(drop, name) == drop.end()) out.emplace_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> envp_of(std::vector<std::string>& entries) {
  std::vector<char*> out;
  for (auto& e : entries) out.push_back(e.data());
  out.push_back(nullptr);
  return out;
}

CommandResult run_command(const std::vector<std::string>& argv, const std::optional<fs::path>& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env) {
  return run_command_without(argv, nullptr, cwd, env);
}

CommandResult run_command_without(const std::vector<std::string>& argv,
                                  const std::function<bool(std::string_view name)>& drop,
                                  const std::optional<fs::path>& cwd,
                                  const std::vector<std::pair<std::string, std::string>>& env) {
  spawn::Options o;
  o.drop_env = drop;
  o.program = argv.at(0);
  o.args.assign(argv.begin() + 1, argv.end());
  o.cwd = cwd;
  o.set_env = env;
  o.capture_stderr = true;
  const auto r = spawn::run(o);
  if (!r) {
    ADD_FAILURE() << "could not start " << argv.at(0);
    return {};
  }
  // A program ended by a signal is reported as a shell would: SIGKILL (9) gives 137. One that
  // didn't start keeps the default exit code -1.
  return CommandResult{r->term_signal ? 128 + r->term_signal : r->exit_code, r->out, r->err};
}

std::string sh(const std::string& script, const std::optional<fs::path>& cwd) {
  const auto r = run_command({"/bin/sh", "-c", script}, cwd);
  EXPECT_EQ(r.exit_code, 0) << script << "\n" << r.err;
  return r.out;
}

std::vector<std::pair<std::string, std::string>> git_env(std::optional<std::int64_t> when) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"GIT_CONFIG_NOSYSTEM", "1"},        {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_AUTHOR_NAME", "Test Author"},  {"GIT_AUTHOR_EMAIL", "author@example.com"},
      {"GIT_COMMITTER_NAME", "Test Author"}, {"GIT_COMMITTER_EMAIL", "author@example.com"},
  };
  if (when) {
    // The "@" makes git read the number as Unix seconds, and the zone is fixed at UTC. A commit's
    // hash covers both dates, so both are set to keep hashes repeatable.
    const std::string date = "@" + std::to_string(*when) + " +0000";
    env.emplace_back("GIT_AUTHOR_DATE", date);
    env.emplace_back("GIT_COMMITTER_DATE", date);
  }
  return env;
}

GitRepo::GitRepo(fs::path dir, const std::string& branch) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  git({"init", "-q", "-b", branch});
}

GitRepo GitRepo::existing(fs::path dir) { return GitRepo(std::move(dir), Existing{}); }

std::string GitRepo::git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/git"};
  argv.insert(argv.end(), args.begin(), args.end());
  // No dates are passed here, so a commit made through this method isn't pinned to a time;
  // `commit` is the way to do that.
  const auto r = run_command(argv, dir_, git_env());
  EXPECT_EQ(r.exit_code, 0) << "git failed: " << r.err;
  return r.out;
}

std::string GitRepo::commit(const std::string& message, std::int64_t when,
                            const std::map<std::string, std::string>& files) {
  for (const auto& [rel, content] : files) write_file(dir_ / rel, content);
  std::vector<std::string> add = {"/usr/bin/git", "add", "-A"};
  EXPECT_EQ(run_command(add, dir_, git_env(when)).exit_code, 0);
  // With --allow-empty a commit that changes nothing still succeeds, so `files` may be left empty
  // to get a commit with just a message and a date.
  const auto r = run_command({"/usr/bin/git", "commit", "-q", "--allow-empty", "-m", message}, dir_, git_env(when));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto head = run_command({"/usr/bin/git", "rev-parse", "HEAD"}, dir_, git_env());
  std::string h = head.out;
  while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
  return h;
}

// Git takes the last value of a single-valued setting, so appended text overrides what init wrote.
void GitRepo::configure(const std::string& text) const { append_file(dir_ / ".git" / "config", text); }

void write_git_wrapper(const fs::path& path, const fs::path& log, const std::string& before) {
  // The run is logged before `before` is executed, so it counts even if that text exits or hangs.
  // Without "-C" the logged line is empty. The log path stands in single quotes and must not
  // contain one.
  write_file(path,
             "#!/bin/sh\n"
             "dir=\n"
             "prev=\n"
             "for a in \"$@\"; do\n"
             "  if [ \"$prev\" = -C ]; then dir=$a; break; fi\n"
             "  prev=$a\n"
             "done\n"
             "printf '%s\\n' \"$dir\" >> '" +
                 log.string() + "'\n" + before + "\nexec /usr/bin/git \"$@\"\n",
             0755);
}

std::map<std::string, int> git_runs(const fs::path& log) {
  std::map<std::string, int> out;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) ++out[line];
  return out;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void wait_for_file_clock(const fs::path& folder, std::int64_t seconds) {
  const fs::path probe = folder / ".file-clock-probe";
  const auto stamp = [&] {
    write_file(probe, "x");
    struct stat st {};
    EXPECT_EQ(::stat(probe.c_str(), &st), 0) << probe;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  };
  const std::int64_t start = stamp();
  // In nanoseconds: a first stamp of 100.4 s with `seconds` 3 gives a target of 103.4 s. The
  // one-minute limit runs on the steady clock, so a stuck file clock can't hang the test.
  const std::int64_t target = start + seconds * 1'000'000'000;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::int64_t seen = start;
  while ((seen = stamp()) < target && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fs::remove(probe);
  EXPECT_GE(seen, target) << "the file system at " << folder << " still stamped files at " << seen
                          << " ns after a minute; waited for " << target << " ns";
}

bool is_root() { return ::geteuid() == 0; }

std::uint32_t gone_pid() {
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp), 0);
  // Waiting reaps the child, so not even a zombie remains under the returned id.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
  return static_cast<std::uint32_t>(pid);
}

std::optional<int> in_own_mounts(const std::function<int()>& body) {
  // This exit code is reserved: a body that returns 77 reads as "not allowed". An exit status has
  // only eight bits, so answers must stay within 0 to 255.
  constexpr int kNotAllowed = 77;
  std::fflush(nullptr);  // else the child writes out the parent's buffered output again
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNotAllowed);
    // A new namespace starts with the propagation settings of the old one; unless everything is
    // made private first, the body's mounts could spread back to the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNotAllowed);
    int code = 1;
    // An exception must not unwind into the child's copy of the test, whose destructors would
    // delete folders the parent still uses. _exit skips them too, but also stdio's buffers, hence
    // the flush before it.
    try {
      code = body();
    } catch (...) {
      code = 2;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // Ended by a signal: 3 sets this apart from a body that threw, which gives 2.
  if (!WIFEXITED(status)) return 3;
  if (WEXITSTATUS(status) == kNotAllowed) return std::nullopt;
  return WEXITSTATUS(status);
}

FileSizeLimit::FileSizeLimit() {
  rlimit now{};
  ::getrlimit(RLIMIT_FSIZE, &now);
  old_soft_ = now.rlim_cur;
  // Ignoring the signal is what turns an oversized write into an EFBIG error. The default
  // constructor leaves the limit itself as it was until `set` is called.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) : FileSizeLimit() { set(bytes); }

void FileSizeLimit::set(std::uint64_t bytes) {
  rlimit now{};
  ::getrlimit(RLIMIT_FSIZE, &now);
  // Only the soft limit moves. The hard limit stays as read, so the old value can be restored
  // without privileges.
  now.rlim_cur = static_cast<rlim_t>(bytes);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &now), 0);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit now{};
  ::getrlimit(RLIMIT_FSIZE, &now);
  // The limit is lifted before the old handler returns, so no write in between can raise the
  // signal. Nested objects must go in reverse order, since each restores what it found.
  now.rlim_cur = static_cast<rlim_t>(old_soft_);
  ::setrlimit(RLIMIT_FSIZE, &now);
  ::signal(SIGXFSZ, old_handler_);
}

bool ended(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The name in parentheses may itself hold spaces or a ")", so the last one is sought. In "42
    // (sh) Z 1" it is at index 6 and the state letter at 8.
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X')) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace dustpail::testing
