#include "core/scan/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/cache.h"
#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/mounts.h"
#include "core/base/pool.h"
#include "core/base/settings.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/scan/discover.h"
#include "core/scan/git_cache.h"
#include "core/scan/git_private.h"
#include "core/scan/git_store.h"
#include "core/scan/global.h"
#include "core/scan/regen.h"
#include "core/scan/running.h"
#include "core/scan/tombstone.h"
#include "core/scan/twins.h"
#include "core/scan/worktrees.h"

namespace dustpail::scan {
namespace {

using model::Finding;
using model::Project;
using model::State;
using model::Tier;

constexpr std::int64_t kAliveSecs = 1'296'000;      // 15 days
constexpr std::int64_t kDormantSecs = 3'974'400;    // 46 days
constexpr std::int64_t kSuccessorWindow = 259'200;  // 3 days

// Kind tags and their marker files, in the order they are listed.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& kind_markers() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"node", {"package.json"}},
      {"nextjs", {"next.config.js", "next.config.mjs", "next.config.ts"}},
      {"python", {"pyproject.toml", "requirements.txt"}},
      {"rust", {"Cargo.toml"}},
      {"go", {"go.mod"}},
      {"flutter", {"pubspec.yaml"}},
  };
  return table;
}

// The last component of a path (trailing "/" ignored) as printable text.
std::string display_name(const fs::path& root) {
  std::string_view s(root.native());
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  if (s == "/") return "";
  const auto slash = s.rfind('/');
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  return util::printable(text::lossy(s));
}

std::vector<std::string> kinds(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& [tag, markers] : kind_markers()) {
    if (std::ranges::any_of(markers, [&](std::string_view m) { return regen::has(root, m); })) out.emplace_back(tag);
  }
  return out;
}

bool ai_worktree(std::string_view path) {
  return path.find(".claude/worktrees") != std::string_view::npos || path.find(".cursor") != std::string_view::npos ||
         path.find("conductor") != std::string_view::npos;
}

// The repository that decides what git ignores for this project: the project itself when it
// is one, else an enclosing repository, else none.
std::optional<fs::path> ignore_root(const Env& env, const fs::path& root, bool is_git) {
  if (is_git) return root;
  auto found = git::repo_root(env, root);
  if (!found || !*found) return std::nullopt;
  return **found;
}

// Candidate -> its path relative to the repository root, for those under it. The project
// root is located in the repository by its canonical path too, since git reports canonical
// tops and the scan root may be reached through a link.
std::map<fs::path, std::string> repo_relative(const fs::path& root, const fs::path& repo,
                                              const std::vector<std::pair<fs::path, std::uint64_t>>& candidates) {
  std::map<fs::path, std::string> out;
  std::optional<fs::path> base;  // the project root relative to the repository
  if (util::path_under(root, repo)) {
    base = root.lexically_relative(repo);
  } else {
    std::error_code ec;
    const fs::path canon = fs::canonical(root, ec);
    if (!ec && util::path_under(canon, repo)) base = canon.lexically_relative(repo);
  }
  if (!base) return out;
  for (const auto& [dir, bytes] : candidates) {
    if (!util::path_under(dir, root)) continue;
    const fs::path rel = (*base / dir.lexically_relative(root)).lexically_normal();
    out.emplace(dir, text::path_text(rel));
  }
  return out;
}

Finding regen_finding(const fs::path& dir, const fs::path& root, std::uint64_t bytes,
                      const regen::Classification& verdict, const size::TreeSize& walk) {
  Finding f;
  f.id = util::id_for(dir);
  f.detector = "regenerable_dir";
  f.tier = Tier::Regenerable;
  f.bytes = bytes;
  f.label = util::path_under(dir, root) ? text::path_text(dir.lexically_relative(root)) : "";
  f.path = dir.native();
  f.restore_command = verdict.restore;
  f.note = verdict.note;
  if (const auto it = walk.regen_mtime.find(dir); it != walk.regen_mtime.end()) f.dir_mtime = it->second;
  return f;
}

Finding worktree_finding(const git::Worktree& wt, const fs::path& root, const size::TreeSize& walk,
                         const size::Sizer& sizer) {
  Finding f;
  const fs::path dir(wt.path);
  const std::string path = text::lossy(wt.path);
  f.id = util::id_for(dir);
  f.detector = "worktree";
  if (wt.gone) {
    f.tier = Tier::Regenerable;
    f.note = "folder is gone, git still lists it";
  } else if (wt.dirty) {
    f.tier = Tier::Precious;
    f.note = "unfinished work, kept";
  } else if (!wt.merged) {
    f.tier = Tier::Precious;
    f.note = "not merged yet, kept";
  } else {
    f.tier = Tier::Regenerable;
    f.note = "merged and clean";
  }
  if (util::path_under(dir, root)) {
    const auto it = walk.worktrees.find(dir);
    f.bytes = it == walk.worktrees.end() ? 0 : it->second;
  } else {
    f.bytes = sizer.size_path(dir);
  }
  f.label = std::string(ai_worktree(path) ? "AI" : "git") + " worktree " + (wt.branch ? *wt.branch : "(detached)");
  f.path = wt.path;
  f.clean_command = "git worktree remove " + path;
  f.branch = wt.branch;
  return f;
}

// Birth: the earliest of the first commit, the folder's own birth time and its oldest file. A
// copied or unpacked project has a new folder but keeps its files' times.
std::optional<time::Timestamp> born_at(std::optional<std::int64_t> first_commit, std::optional<std::int64_t> folder,
                                       std::optional<std::int64_t> oldest_file) {
  std::optional<std::int64_t> born = first_commit;
  const auto take = [&born](std::optional<std::int64_t> t) {
    if (t && (!born || *t < *born)) born = t;
  };
  take(folder);
  take(oldest_file);
  if (!born) return std::nullopt;
  return time::from_unix_checked(*born);
}

// The first word of a restore command (words split at Unicode white space).
std::optional<std::string> first_word(const std::optional<std::string>& command) {
  if (!command) return std::nullopt;
  const auto words = text::split_white_space(*command);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

}  // namespace

model::State state_for_age(std::int64_t age_secs) {
  if (age_secs < kAliveSecs) return State::Alive;
  if (age_secs < kDormantSecs) return State::Dormant;
  return State::Dead;
}

namespace {

// A project measured and asked about, before the shared hard-linked bytes are settled.
struct Prepared {
  fs::path root;
  git::GitInfo info;
  std::vector<git::Worktree> worktrees;
  size::TreeSize walk;
  std::optional<fs::path> repo;             // the repository deciding what git ignores
  std::map<fs::path, std::string> rel;      // candidate -> its path relative to `repo`
  std::set<std::string> ignored;
};

// Whether the repository has linked worktrees at all: git lists them from the entries of its
// "worktrees" folder, so without entries there the listing would be empty.
bool has_linked_worktrees(const fs::path& root) {
  const auto dirs = git::git_dirs(root);
  if (!dirs) return true;  // unknown: ask git
  std::error_code ec;
  fs::directory_iterator it(dirs->common_dir / "worktrees", ec);
  return !ec && it != fs::directory_iterator();
}

// What the repository's git facts depend on apart from the working tree, looked at before git
// reads any of it; nothing when that can't be known (the facts are then gathered every time).
std::optional<git::Cache::Basis> facts_basis(const Env& env, const fs::path& root) {
  git::Cache* cache = env.git_cache.get();
  if (!cache) return std::nullopt;
  auto repo = git::repo_state(root);
  if (!repo) return std::nullopt;
  if (!git::driver_overrides(env, root)) return std::nullopt;  // lists the configuration unless kept
  auto listing = cache->listing(env.git, root);
  if (!listing) return std::nullopt;
  return git::Cache::Basis{std::move(*repo), std::move(listing->watched), 0};
}

// How long after the newest change among the files an answer rests on it may be kept: a file
// changed again within the file system's time resolution (two seconds on FAT) can look as it
// did, so answers resting on a file that changed so recently are asked again next time.
constexpr std::chrono::seconds kSettled{2};

// Whether a change at `newest` (nanoseconds since 1970, the file system's time) lies more than
// `kSettled` before `taken`, a moment before the files were looked at.
bool settled(std::int64_t newest, time::Timestamp taken) {
  const auto limit = taken.time_since_epoch() - std::chrono::duration_cast<std::chrono::nanoseconds>(kSettled);
  return newest < limit.count();
}

// The state folder's reading: the time the file system gives the scan's own file there, and
// that file system's device (the folder's own when the file can't be written).
std::pair<std::optional<time::Timestamp>, std::optional<dev_t>> state_stamp(const Env& env) {
  std::optional<dev_t> device;
  struct stat st {};
  if (env.state_dir && ::stat(env.state_dir->c_str(), &st) == 0) device = st.st_dev;
  const auto path = state::file(env, kClockFileName);
  if (!path) return {std::nullopt, device};
  const UniqueFd fd{::open(path->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {std::nullopt, device};
  if (::futimens(fd.get(), nullptr) != 0 || ::fstat(fd.get(), &st) != 0) return {std::nullopt, device};
  return {time::from_unix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)), st.st_dev};
}

// Those of the paths git ignores in `repo`. Answers kept in the Env's cache serve while the
// configuration listing and every file they rest on are unchanged; the other paths are asked in
// one go, and their answers kept when git answered and nothing they rest on changed just
// before `taken`.
std::set<std::string> ignored_paths(const Env& env, const fs::path& repo, const std::vector<std::string>& paths,
                                    time::Timestamp taken) {
  git::Cache* cache = env.git_cache.get();
  std::optional<git::Cache::Listing> listing;
  if (cache && git::driver_overrides(env, repo)) listing = cache->listing(env.git, repo);
  if (!listing) return git::ignored(env, repo, paths);
  std::set<std::string> out;
  std::vector<std::string> asked;
  std::vector<std::optional<git::Watched>> states;  // looked at before git reads the files
  for (const auto& p : paths) {
    if (const auto kept = cache->ignored(env.git, repo, p, listing->watched)) {
      if (*kept) out.insert(p);
    } else {
      asked.push_back(p);
      states.push_back(git::ignore_state(repo, p));
    }
  }
  if (asked.empty()) return out;
  const git::IgnoreAnswer answer = git::check_ignore(env, repo, asked);
  const std::int64_t config_changed = listing->watched.newest_change();
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const bool ignored = answer.ignored.contains(asked[i]);
    if (ignored) out.insert(asked[i]);
    auto& state = states[i];
    if (!answer.answered || env.stopped() || !state) continue;
    if (!settled(std::max(state->newest_change(), config_changed), taken)) continue;
    cache->keep_ignored(env.git, repo, asked[i], git::Cache::Ignore{ignored, std::move(*state), listing->watched});
  }
  return out;
}

// The linked worktrees of the repository at `root` that discovery didn't find as projects of
// their own; none for a folder that isn't a repository or is itself a linked worktree.
std::vector<git::Worktree> worktrees_not_discovered(const Env& env, const fs::path& root, bool is_git,
                                                    const std::set<fs::path>& discovered) {
  if (!is_git || git::is_linked_worktree(root) || !has_linked_worktrees(root)) return {};
  auto worktrees = git::worktrees(env, root);
  std::erase_if(worktrees, [&](const git::Worktree& wt) { return discovered.contains(fs::path(wt.path)); });
  return worktrees;
}

// The walk of the project: the worktrees inside it are left to their own measuring, and the
// tree signature is taken when git facts may be reused.
size::TreeSize project_walk(const size::Sizer& sizer, const fs::path& root, const std::vector<git::Worktree>& worktrees,
                            bool with_signature) {
  size::WalkOptions walk_options;
  for (const auto& wt : worktrees) {
    if (util::path_under(wt.path, root)) walk_options.worktrees.emplace_back(wt.path);
  }
  walk_options.signature = with_signature;
  walk_options.defer_links = true;
  return sizer.walk(root, walk_options);
}

// Which of the walk's regenerable folders git ignores: sets the repository that decides it,
// each folder's path relative to it, and the ignored ones among them.
void ask_which_regen_git_ignores(const Env& env, Prepared& pr, bool is_git, time::Timestamp taken) {
  std::vector<std::pair<fs::path, std::uint64_t>> candidates(pr.walk.regen.begin(), pr.walk.regen.end());
  std::ranges::sort(candidates);
  pr.repo = ignore_root(env, pr.root, is_git);
  if (!pr.repo) return;
  pr.rel = repo_relative(pr.root, *pr.repo, candidates);
  std::vector<std::string> asked;
  for (const auto& [dir, r] : pr.rel) asked.push_back(r);
  if (!asked.empty()) pr.ignored = ignored_paths(env, *pr.repo, asked, taken);
}

bool git_ignores_folder(const Prepared& pr, const fs::path& dir) {
  const auto it = pr.rel.find(dir);
  return it != pr.rel.end() && pr.ignored.contains(it->second);
}

// The working tree as git sees it: everything the walk met outside ".git" folders, except
// the inside of regenerable folders that git ignores (a tracked file inside an ignored
// folder is the one change this misses). Puts its signature into `basis` and answers when it
// last changed. A folder that git doesn't ignore and that the size cache answered wasn't
// looked into, so its facts can't be reused: `basis` is dropped.
std::int64_t tree_as_git_sees_it(const Prepared& pr, std::optional<git::Cache::Basis>& basis) {
  std::int64_t tree_changed = pr.walk.signature_changed;
  if (!basis) return tree_changed;
  basis->tree = pr.walk.signature;
  for (const auto& [dir, sig] : pr.walk.regen_signature) {
    if (git_ignores_folder(pr, dir)) continue;
    basis->tree += sig;
    if (const auto c = pr.walk.regen_signature_changed.find(dir); c != pr.walk.regen_signature_changed.end()) {
      tree_changed = std::max(tree_changed, c->second);
    }
  }
  for (const auto& dir : pr.walk.regen_cached) {
    if (!git_ignores_folder(pr, dir)) {
      basis.reset();
      break;
    }
  }
  return tree_changed;
}

// The project's git facts, from the Env's cache when `basis` still holds. The facts are
// gathered after the walk, so the tree signature they are kept with is never newer than they
// are: a change in between shows up as a change at the next scan. Facts with a fallback for a
// run that was cut off, and facts resting on a file that changed just before, are not kept.
git::GitInfo project_git_facts(const Env& env, const fs::path& root, std::optional<git::Cache::Basis> basis,
                               std::int64_t tree_changed, time::Timestamp taken) {
  if (!basis) return git::info(env, root);
  git::Cache& cache = *env.git_cache;
  if (auto kept = cache.facts(env.git, root, *basis)) return std::move(*kept);
  bool complete = false;
  git::GitInfo info = git::info(env, root, complete);
  const std::int64_t newest = std::max({basis->repo.newest_change(), basis->config.newest_change(), tree_changed});
  if (complete && !env.stopped() && settled(newest, taken)) cache.keep_facts(env.git, root, std::move(*basis), info);
  return info;
}

// Measures the project, then asks git about it; `measured` is called between the two. `taken`
// is the scan's moment for the project's file system (Moments).
Prepared prepare(const Env& env, const fs::path& root, const size::Sizer& sizer, const std::set<fs::path>& discovered,
                 time::Timestamp taken, const std::function<void()>& measured = {}) {
  Prepared pr;
  pr.root = root;
  struct stat st {};
  const bool is_git = ::stat((root / ".git").c_str(), &st) == 0;
  std::optional<git::Cache::Basis> basis;
  if (is_git) basis = facts_basis(env, root);
  pr.worktrees = worktrees_not_discovered(env, root, is_git, discovered);
  pr.walk = project_walk(sizer, root, pr.worktrees, basis.has_value());
  if (measured) measured();
  ask_which_regen_git_ignores(env, pr, is_git, taken);
  const std::int64_t tree_changed = tree_as_git_sees_it(pr, basis);
  pr.info = project_git_facts(env, root, std::move(basis), tree_changed, taken);
  return pr;
}

Scanned finish(const Env& env, Prepared&& pr, const size::Sizer& sizer) {
  Scanned out;
  Project& p = out.project;
  const fs::path& root = pr.root;
  git::GitInfo& info = pr.info;
  const size::TreeSize& walk = pr.walk;
  p.name = display_name(root);

  std::vector<std::pair<fs::path, std::uint64_t>> candidates(walk.regen.begin(), walk.regen.end());
  std::ranges::sort(candidates);
  // A restore command is chosen among the tools that are installed.
  const regen::HasTool installed = regen::installed_tools(env);
  for (const auto& [dir, bytes] : candidates) {
    regen::IgnoreState verdict = regen::IgnoreState::unknown;
    if (pr.repo) {
      const auto it = pr.rel.find(dir);
      verdict = (it != pr.rel.end() && pr.ignored.contains(it->second)) ? regen::IgnoreState::ignored
                                                                        : regen::IgnoreState::not_ignored;
    }
    const auto v = regen::classify(dir, root, verdict, installed);
    if (!v) continue;
    if (!p.package_manager && v->note == "dependencies") p.package_manager = first_word(v->restore);
    p.findings.push_back(regen_finding(dir, root, bytes, *v, walk));
  }
  for (const auto& wt : pr.worktrees) p.findings.push_back(worktree_finding(wt, root, walk, sizer));

  // Last activity: the newer of the newest commit and the newest file, else the folder itself.
  std::optional<std::int64_t> last;
  if (!info.commits.empty()) last = info.commits.front().time;
  if (walk.newest) last = last ? std::max(*last, *walk.newest) : *walk.newest;
  if (!last) {
    const auto st = files::status(root, files::Links::Follow);
    last = st ? std::max<std::int64_t>(st->st_mtim.tv_sec, 0) : 0;
  }
  const time::Timestamp now = env.now();
  p.last_activity_at = time::from_unix_checked(*last).value_or(now);
  // A project whose history git couldn't read may have been worked on at any time since its
  // files changed: it counts as alive, which nothing cleans, queues or stops, until git
  // answers again.
  p.state = info.unread ? State::Alive
                        : state_for_age(std::chrono::duration_cast<std::chrono::seconds>(now - p.last_activity_at).count());

  p.born_at = born_at(info.first_commit_at, env.birth_time(root), walk.oldest);

  for (const auto& f : p.findings) {
    if (f.tier == Tier::Regenerable) p.reclaimable_bytes += f.bytes;
  }

  p.id = util::id_for(root);
  p.path = root.native();
  p.kind = kinds(root);
  if (!info.commits.empty()) {
    p.last_commit_at = time::from_unix_checked(info.commits.front().time);
    p.last_subject = info.commits.front().subject;
  }
  p.commit_count = info.commit_count;
  p.weekly = std::move(info.weekly);
  p.flags.git = info.git;
  p.flags.dirty_files = info.dirty_files;
  p.flags.dirty = info.dirty_files != 0;
  p.flags.unpushed = info.unpushed;
  p.flags.has_remote = info.has_remote;
  p.flags.linked_worktree = info.linked_worktree;
  p.flags.git_unknown = info.unread;
  p.total_bytes = walk.total;
  if (p.state != State::Alive) {
    for (const auto& f : p.findings) {
      if (f.detector != "regenerable_dir" || !f.path || !f.dir_mtime) continue;
      const auto it = walk.regen_folders.find(*f.path);
      if (it != walk.regen_folders.end()) out.sizes.insert_or_assign(*f.path, size::CachedSize{*f.dir_mtime, f.bytes, it->second});
    }
  }

  out.roots = std::move(info.roots);
  out.commits = std::move(info.commits);
  return out;
}

}  // namespace

namespace {

constexpr std::string_view kClockStampPrefix = ".dustpail-clock-";

// A name as mkostemp makes it from ".dustpail-clock-XXXXXX": the prefix and six letters or
// digits.
bool clock_stamp_name(std::string_view name) {
  if (!name.starts_with(kClockStampPrefix) || name.size() != kClockStampPrefix.size() + 6) return false;
  return std::ranges::all_of(name.substr(kClockStampPrefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Removes the stamps an earlier reading left in the open folder (a scan that stopped between
// making and removing one): empty regular files of ours named as stamps are. True when one
// was removed.
bool remove_clock_stamps(int folder) {
  const int listing = ::dup(folder);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (clock_stamp_name(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  bool removed = false;
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_size != 0) continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0) removed = true;
  }
  return removed;
}

}  // namespace

std::optional<time::Timestamp> stamp_in(const fs::path& dir) {
  const UniqueFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  struct stat before {};
  if (!folder.valid() || ::fstat(folder.get(), &before) != 0) return std::nullopt;
  bool changed = remove_clock_stamps(folder.get());
  std::string name = (dir / (std::string(kClockStampPrefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  std::optional<time::Timestamp> reading;
  if (fd >= 0) {
    changed = true;
    struct stat st {};
    if (::fstat(fd, &st) == 0) reading = time::from_unix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    ::close(fd);  // before removing it: a network file system keeps a removed open file under another name
    ::unlink(name.c_str());
  }
  // The folder's own times as they were: nobody changed anything in it.
  if (changed) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(folder.get(), times);
  }
  return reading;
}

bool Moments::on_remote(const fs::path& dir) { return mounts::on_remote_file_system(dir.native()); }

Moments::Moments(const Env& env, Stamp stamp, Remote remote)
    : now_(env.now()), state_moment_(now_), stamp_(std::move(stamp)), remote_(std::move(remote)) {
  const auto [reading, device] = state_stamp(env);
  if (reading) state_moment_ = std::min(now_, *reading);
  state_device_ = device;
  if (auto list = state::load_protected(env)) protected_ = std::move(*list);
}

bool Moments::protected_folder(const fs::path& folder) const {
  if (!protected_) return true;
  std::string_view own = folder.native();
  while (own.size() > 1 && own.ends_with('/')) own.remove_suffix(1);
  const auto within = [](std::string_view path, std::string_view root) {
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
  };
  return std::ranges::any_of(*protected_, [&](const std::string& entry) {
    return entry == own || within(own, entry) || within(entry, own);
  });
}

time::Timestamp Moments::at(const fs::path& folder) const {
  struct stat st {};
  if (!state_device_ || ::stat(folder.c_str(), &st) != 0 || st.st_dev == *state_device_) return state_moment_;
  std::shared_ptr<Reading> reading;
  const bool writable = !protected_folder(folder);
  {
    const std::scoped_lock hold(lock_);
    const auto it = by_device_.find(st.st_dev);
    if (it != by_device_.end()) {
      reading = it->second;
    } else if (writable) {
      reading = by_device_.emplace(st.st_dev, std::make_shared<Reading>()).first->second;
    }
  }
  if (!writable) {
    return reading && reading->taken.load(std::memory_order_acquire) ? reading->moment : state_moment_;
  }
  // Outside the lock: a file system that is slow to answer holds only the callers asking
  // about folders on it, each waiting for the one reading.
  std::call_once(reading->once, [&] {
    std::optional<time::Timestamp> read;
    if (remote_ && remote_(folder) && stamp_) read = stamp_(folder);
    reading->moment = read ? std::min(now_, *read) : state_moment_;
    reading->taken.store(true, std::memory_order_release);
  });
  return reading->moment;
}

Scanned scan_project(const Env& env, const fs::path& root, const size::Sizer& sizer,
                     const std::set<fs::path>& discovered) {
  Prepared pr = prepare(env, root, sizer, discovered, Moments(env).at(root));
  sizer.settle({&pr.walk});
  return finish(env, std::move(pr), sizer);
}

// An alive project's folders are always walked, for the work their files show.
size::SizeCache size_cache(const model::ScanReport* previous, const size::SizeCache* sizes) {
  size::SizeCache cache;
  if (!previous || !sizes) return cache;
  for (const auto& p : previous->projects) {
    if (p.state == State::Alive) continue;
    for (const auto& f : p.findings) {
      if (f.detector != "regenerable_dir" || !f.path) continue;
      if (const auto it = sizes->find(*f.path); it != sizes->end()) cache.insert_or_assign(it->first, it->second);
    }
  }
  return cache;
}

void sort_projects(std::vector<Scanned>& scanned) {
  std::ranges::stable_sort(scanned, [](const Scanned& a, const Scanned& b) {
    if (a.project.reclaimable_bytes != b.project.reclaimable_bytes) {
      return a.project.reclaimable_bytes > b.project.reclaimable_bytes;
    }
    return a.project.path < b.project.path;
  });
}

void add_tombstones(std::vector<Scanned>& scanned) {
  struct Candidate {
    std::string_view name;
    std::optional<std::int64_t> born;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(scanned.size());
  for (const auto& s : scanned) {
    candidates.push_back(
        {s.project.name, s.project.born_at ? std::optional(time::unix_seconds(*s.project.born_at)) : std::nullopt});
  }
  for (auto& s : scanned) {
    Project& p = s.project;
    if (p.state != State::Dead) continue;
    const std::int64_t t = time::unix_seconds(p.last_activity_at);
    tombstone::Facts facts;
    for (const auto& c : candidates) {
      if (c.name != p.name && c.born && *c.born > t && *c.born - t <= kSuccessorWindow) {
        facts.successor = std::string(c.name);
        break;
      }
    }
    facts.name = p.name;
    facts.path = p.path;
    facts.commits = s.commits;
    facts.last_activity_at = p.last_activity_at;
    facts.commit_count = p.commit_count;
    facts.born_at = p.born_at;
    facts.git = p.flags.git;
    p.tombstone = tombstone::tombstone(facts);
  }
}

model::Hoarder hoarder(const model::Summary& s) {
  const double twins = std::min(static_cast<double>(s.twin_groups) / 10.0, 1.0) * 15.0;
  const double dead_bytes =
      std::min(static_cast<double>(s.reclaimable_dead_bytes) / 1'000'000'000.0 / 100.0, 1.0) * 30.0;
  const double dead_share =
      static_cast<double>(s.dead) * 40.0 / static_cast<double>(std::max<std::uint64_t>(s.projects, 1));
  const double zombies = std::min(static_cast<double>(s.zombie_processes) / 5.0, 1.0) * 15.0;
  const double sum = zombies + (twins + (dead_bytes + dead_share));

  model::Hoarder h;
  h.score = static_cast<std::uint32_t>(std::round(sum));
  if (h.score <= 20) {
    h.label = "Minimalist (suspicious)";
  } else if (h.score <= 40) {
    h.label = "Collector";
  } else if (h.score <= 60) {
    h.label = "Hoarder";
  } else if (h.score <= 80) {
    h.label = "Necromancer";
  } else {
    h.label = "Lord of the Dead Repos";
  }
  return h;
}

model::Summary summarize(const std::vector<Project>& projects, const std::vector<model::TwinGroup>& twins,
                         const std::vector<Finding>& global, const std::vector<model::Process>& processes) {
  model::Summary s;
  s.projects = projects.size();
  std::uint64_t all_projects = 0;
  for (const auto& p : projects) {
    switch (p.state) {
      case State::Alive: ++s.alive; break;
      case State::Dormant: ++s.dormant; break;
      case State::Dead: ++s.dead; break;
    }
    if (p.state != State::Alive) s.reclaimable_dead_bytes += p.reclaimable_bytes;
    all_projects += p.reclaimable_bytes;
  }
  s.twin_groups = twins.size();
  s.zombie_processes = static_cast<std::uint64_t>(std::ranges::count_if(processes, &model::Process::zombie));
  std::uint64_t regenerable = 0, redownloadable = 0;
  for (const auto& f : global) {
    if (f.tier == Tier::Regenerable) regenerable += f.bytes;
    if (f.tier == Tier::Redownloadable) redownloadable += f.bytes;
  }
  s.reclaimable_by_tier.regenerable = all_projects + regenerable;
  s.reclaimable_by_tier.redownloadable = redownloadable;
  s.reclaimable_bytes = s.reclaimable_by_tier.regenerable + s.reclaimable_by_tier.redownloadable;
  s.hoarder = hoarder(s);
  return s;
}

std::vector<model::Process> running(const Env& env, const model::ScanReport* report) {
  return processes::scan(env, report ? processes::references(*report) : std::vector<processes::ProjectRef>{});
}

namespace {

// Tells the caller's progress callback as each project's walk ends, the heavy part of the
// scan. One call at a time, counted under the same lock, so `done` arrives in order and the
// last call has done == total; once a call has thrown, no other call can already be under way.
class ProgressTeller {
 public:
  ProgressTeller(const Progress& progress, const size::Sizer& sizer, std::uint64_t total)
      : progress_(progress), sizer_(sizer), total_(total) {}

  void operator()(const fs::path& root) {
    if (!progress_) return;
    const std::string name = display_name(root);
    const std::lock_guard hold(lock_);
    ++done_;
    if (failed_) return;
    try {
      progress_(done_, total_, name, sizer_.bytes_seen());
    } catch (...) {
      failed_ = true;
    }
  }

 private:
  const Progress& progress_;
  const size::Sizer& sizer_;
  const std::uint64_t total_;
  std::mutex lock_;
  std::uint64_t done_ = 0;
  bool failed_ = false;
};

// Measures and asks git about every discovered project in parallel; a file hard-linked into
// several of them is then credited to the one whose path sorts first (discovery's order),
// whichever walk met it first.
std::vector<Prepared> prepare_projects(const Env& env, const std::vector<fs::path>& roots, const size::Sizer& sizer,
                                       const Moments& moments, ProgressTeller& tell) {
  const std::set<fs::path> discovered(roots.begin(), roots.end());
  std::vector<Prepared> prepared(roots.size());
  pool::scope([&](tbb::task_group& group) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      group.run([&, i] {
        if (env.stopped()) return;
        prepared[i] = prepare(env, roots[i], sizer, discovered, moments.at(roots[i]), [&] { tell(roots[i]); });
      });
    }
  });
  std::vector<size::TreeSize*> walks;
  walks.reserve(prepared.size());
  for (auto& pr : prepared) walks.push_back(&pr.walk);
  sizer.settle(walks);
  return prepared;
}

// Each project's record from what was measured and asked, in parallel.
std::vector<Scanned> finish_projects(const Env& env, std::vector<Prepared>&& prepared, const size::Sizer& sizer) {
  std::vector<Scanned> scanned(prepared.size());
  pool::scope([&](tbb::task_group& group) {
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      group.run([&, i] {
        if (!env.stopped()) scanned[i] = finish(env, std::move(prepared[i]), sizer);
      });
    }
  });
  return scanned;
}

// The projects, in their final order, and their root commits for the twin groups.
std::vector<Project> take_projects(std::vector<Scanned>&& scanned, twins::RootCommits& root_commits) {
  std::vector<Project> projects;
  projects.reserve(scanned.size());
  for (auto& s : scanned) {
    if (!s.roots.empty()) root_commits.insert_or_assign(s.project.id, s.roots);
    projects.push_back(std::move(s.project));
  }
  return projects;
}

// Groups the twins and notes each project's group on it.
void add_twin_groups(model::ScanReport& report, const twins::RootCommits& root_commits) {
  report.twin_groups = twins::find(report.projects, root_commits);
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_id;
  for (std::size_t i = 0; i < report.projects.size(); ++i) by_id[report.projects[i].id].push_back(i);
  for (const auto& g : report.twin_groups) {
    for (const auto& id : g.project_ids) {
      if (const auto it = by_id.find(id); it != by_id.end()) {
        for (const std::size_t i : it->second) report.projects[i].twin_group_id = g.id;
      }
    }
  }
}

// The running development processes, and the running flag of the projects they run in.
void add_processes(const Env& env, model::ScanReport& report) {
  report.processes = running(env, &report);
  for (const auto& proc : report.processes) {
    if (!proc.project_id) continue;
    const auto it = std::ranges::find(report.projects, *proc.project_id, &Project::id);
    if (it != report.projects.end()) it->flags.running = true;
  }
}

// The disk that holds the first scanned folder (the root folder's without one).
model::Machine machine(const std::vector<fs::path>& roots) {
  model::Machine m;
  if (const auto disk = util::disk_usage(roots.empty() ? fs::path("/") : roots.front())) {
    m.disk_total_bytes = disk->first;
    m.disk_free_bytes = disk->second;
  }
  return m;
}

constexpr std::size_t kUnreadNamesShown = 3;

}  // namespace

std::optional<std::string> unread_notice(const std::vector<Project>& projects) {
  std::vector<std::string_view> names;
  for (const auto& p : projects) {
    if (p.flags.git_unknown) names.push_back(p.name);
  }
  if (names.empty()) return std::nullopt;
  if (names.size() == 1) {
    return fmt::format("Git couldn't read {}, so DustPail leaves it alone until git can read it again.", names.front());
  }
  const std::size_t shown = std::min(names.size(), kUnreadNamesShown);
  std::string list = fmt::format("{}", fmt::join(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown), ", "));
  if (names.size() > shown) list += fmt::format(" and {} more", names.size() - shown);
  return fmt::format("Git couldn't read {} projects ({}), so DustPail leaves them alone until git can read them again.",
                     names.size(), list);
}

model::ScanReport scan(const Options& options) {
  // The configuration listings and git facts come from the Env's cache and go back to it.
  const Env& env = options.env;
  const auto started = std::chrono::steady_clock::now();
  const Moments moments(env);
  size::Sizer sizer = size::Sizer::with_cache(size_cache(options.previous, options.sizes), env.stop);

  const std::vector<fs::path> roots = discover::discover_except(env, options.roots, options.except);
  ProgressTeller tell(options.progress, sizer, roots.size());
  std::vector<Scanned> scanned = finish_projects(env, prepare_projects(env, roots, sizer, moments, tell), sizer);
  if (env.stopped()) return {};
  sort_projects(scanned);
  add_tombstones(scanned);
  if (options.kept_sizes) {
    for (auto& s : scanned) options.kept_sizes->merge(s.sizes);
  }

  model::ScanReport report;
  twins::RootCommits root_commits;
  report.projects = take_projects(std::move(scanned), root_commits);
  add_twin_groups(report, root_commits);
  if (options.processes) add_processes(env, report);
  if (options.global) report.global_findings = global::scan(env, sizer);
  report.summary = summarize(report.projects, report.twin_groups, report.global_findings, report.processes);
  report.machine = machine(options.roots);
  if (auto notice = unread_notice(report.projects)) report.notices.push_back(std::move(*notice));

  report.scanned_at = env.now();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  report.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  report.version = 1;
  for (const auto& r : options.roots) report.roots.push_back(r.native());
  // A stop during the processes or the global caches left them short.
  if (env.stopped()) return {};
  return report;
}

JobResult<model::ScanReport> run_job(const Env& env, const Job& job, const Progress& progress) {
  const state::LoadedSettings loaded = state::load_settings_checked(env);
  const state::Settings& settings = loaded.settings;
  const std::optional<model::ScanReport> previous = state::read_cache(env);
  Options options;
  options.env = env;
  // The Env's git cache (the app's lasts the program's lifetime), with what earlier processes
  // kept in the state folder.
  if (options.env.git_cache) git::store::restore(options.env, *options.env.git_cache);
  options.roots = job.roots ? *job.roots : settings.scan_roots(env);
  for (const auto& dir : settings.excluded) options.except.emplace_back(dir);
  options.progress = progress;
  options.previous = previous ? &*previous : nullptr;
  const size::SizeCache sizes = read_sizes(env);
  size::SizeCache kept_sizes;
  options.sizes = &sizes;
  options.kept_sizes = &kept_sizes;
  options.global = settings.measure_caches;
  options.processes = job.processes;

  model::ScanReport report = scan(options);
  if (env.stopped()) return job_fail(JobError::Kind::Cancelled, std::string(kCancelledSentence));
  if (loaded.notice) report.notices.push_back(*loaded.notice);
  // What was gathered in the folders this scan and the settings cover is kept; nothing of
  // folders the person excluded or no longer scans.
  git::store::Scope scope;
  scope.roots = options.roots;
  for (auto& r : settings.scan_roots(env)) scope.roots.push_back(std::move(r));
  scope.excluded = options.except;
  if (options.env.git_cache) git::store::save(options.env, *options.env.git_cache, scope);
  // Cleaning plans from the saved report: one that wasn't saved must not pass for the latest.
  save_sizes(env, kept_sizes);
  if (auto saved = state::save_cache(env, report); !saved) {
    const auto why = state::unwritten(saved.error(), state::dir(env).value_or(fs::path()));
    const std::string next = why.fix.empty() ? "Scan again once that's fixed." : why.fix + ", then scan again.";
    return job_fail(JobError::Kind::Other, fmt::format("The scan finished, but DustPail couldn't save it{}, so cleaning "
                                                       "would work from an older scan. {}",
                                                       why.because, next));
  }
  return report;
}

size::SizeCache read_sizes(const Env& env) {
  size::SizeCache out;
  const auto path = state::file(env, kSizesFile);
  if (!path) return out;
  const auto text = state::read_private(*path);
  if (!text) return out;
  const auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return out;
  for (const auto& [dir, v] : doc->items()) {
    if (!v.is_array() || v.size() != 3 || !v[0].is_number_integer() || !v[1].is_number_unsigned() ||
        !v[2].is_number_unsigned()) {
      return {};
    }
    out.insert_or_assign(dir, size::CachedSize{v[0].get<std::int64_t>(), v[1].get<std::uint64_t>(),
                                               v[2].get<std::uint64_t>()});
  }
  return out;
}

void save_sizes(const Env& env, const size::SizeCache& sizes) {
  const auto path = state::file(env, kSizesFile);
  if (!path) return;
  std::map<std::string_view, const size::CachedSize*> sorted;
  for (const auto& [dir, c] : sizes) {
    if (text::valid_utf8(dir)) sorted.emplace(dir, &c);
  }
  json::Json doc = json::Json::object();
  for (const auto& [dir, c] : sorted) doc[std::string(dir)] = json::Json::array({c->mtime, c->bytes, c->folders});
  (void)state::write_private_if_changed(*path, json::compact(doc));
}

}  // namespace dustpail::scan
