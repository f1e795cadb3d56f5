/*
 * Decides, right before a removal, whether a project, a folder inside it or a linked worktree may
 * go, and answers with the first reason against it. check_project judges place, open files and
 * idle time for the project as a whole; check_item_seen judges one folder by its path, git and
 * content and hands back the identity of what it looked at; check_worktree does both kinds of test
 * itself. The open files come from an lsof listing that OpenPaths shares between threads. Path
 * tests come before the slower questions to git and the walks.
 */
#include "core/clean/guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/base/lsof.h"
#include "core/base/plural.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/platform/platform.h"
#include "core/scan/bulk.h"
#include "core/scan/git.h"
#include "core/scan/last_work.h"
#include "core/scan/worktrees.h"
#include "core/scan/regen.h"

namespace dustpail::clean {
namespace {

constexpr std::string_view kSynced = "it's in a synced folder (Dropbox, Syncthing…)";
constexpr std::string_view kNotCleaned = "not a folder DustPail cleans";

// The path's bytes without trailing "/" (the root stays "/"). Bytes, not text: a name that
// isn't valid UTF-8 read as text names its look-alike, another folder.
std::string trimmed(const fs::path& p) {
  // With a trailing "/", fs::path gives an empty filename and takes "/a/b" for the parent of
  // "/a/b/", so names and parent steps need the slashes gone first.
  std::string t = p.native();
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

// The last component of a path, decoded leniently; empty when there is none.
std::string own_name(const fs::path& p) { return text::path_text(fs::path(trimmed(p)).filename()); }

// "Path goes through a link" test: the canonical path and the path differ component by
// component. Nothing when it can't be resolved.
std::optional<bool> resolves_elsewhere(const fs::path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  const fs::path canonical(resolved);
  // realpath allocated the buffer; it may be freed here because `canonical` holds its own copy.
  std::free(resolved);
  // A link anywhere along the way counts, not just at the end: when "/w/app" links to "/data/app",
  // "/w/app/build" resolves to "/data/app/build" and the answer is true.
  return !util::same_path(canonical, p);
}

bool has_marker(const fs::path& folder) {
  for (const char* marker : {".stfolder", ".dropbox", ".dropbox.cache"}) {
    if (regen::has(folder, marker)) return true;
  }
  return false;
}

bool synced_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> names = {"Box",      "Sync",         "Dropbox",
                                                            "OneDrive", "Google Drive", "pCloud Drive"};
  // The prefix covers names such as "Dropbox (Work)"; the six others must match whole and in the
  // same case, so "Sync2" isn't taken for "Sync".
  return std::find(names.begin(), names.end(), name) != names.end() || name.starts_with("Dropbox (");
}

}  // namespace

// ---- Open files ---------------------------------------------------------------------------

OpenPathList parse_lsof(std::string_view output) {
  OpenPathList out;
  lsof::fields(output, [&](std::uint32_t pid, char field, std::string_view value) {
    // Sockets and pipes have "n" fields too, but without a leading "/". "p812" followed by
    // "n/w/app/a.txt" gives {812, "/w/app/a.txt"}.
    if (field == 'n' && value.starts_with('/')) out.push_back(OpenPath{pid, util::lsof_path(value)});
  });
  return out;
}

Result<OpenPathList> user_open_paths(const Env& env) {
  // lsof runs from "/" and our own entries are dropped: neither DustPail nor its lsof uses a
  // project, even when DustPail was started from inside one.
  const auto out = util::run_limited_env(env, "lsof", {"-b", "-w", "-u", std::to_string(::getuid()), "-F", "pn"},
                                         lsof::environment(), std::chrono::seconds(120),
                                         fs::path("/"));
  if (!out) return fail(std::string(kOpenPathsUnknown));
  auto list = parse_lsof(*out);
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::erase_if(list, [self](const OpenPath& o) { return o.pid == self; });
  // An empty list would make every folder look unused, so it counts as a failed listing. This test
  // must come after our own entries are erased, or they alone would make the list look filled.
  if (list.empty()) return fail(std::string(kOpenPathsUnknown));
  return list;
}

// The lister captures its own copy of `env`, because it runs on later calls to get(), when the
// caller's reference may be gone.
OpenPaths::OpenPaths(const Env& env)
    : OpenPaths([env] { return user_open_paths(env); }, [] { return std::chrono::steady_clock::now(); }) {}

OpenPaths::OpenPaths(Lister lister, Clock clock) : lister_(std::move(lister)), clock_(std::move(clock)) {}

Result<OpenPaths::List> OpenPaths::get() {
  // Held while lsof runs, so threads that arrive meanwhile wait and then find the fresh list
  // instead of each starting their own lsof.
  std::lock_guard hold(lock_);
  if (taken_ && list_ && clock_() - *taken_ < std::chrono::seconds(2)) return list_;
  auto fresh = lister_();
  // A failure leaves `list_` and `taken_` as they were; the old list is already too old to reuse,
  // so the next call asks lsof again.
  if (!fresh) return fail(fresh.error());
  list_ = std::make_shared<const OpenPathList>(std::move(*fresh));
  // The age counts from the end of the listing, however long it took: a list finished at second 10
  // is reused at 11.9 and replaced at 12. Callers that still hold the old list keep it alive
  // through their shared pointer.
  taken_ = clock_();
  return list_;
}

std::optional<std::uint32_t> busy(std::string_view folder, const OpenPathList& open) {
  for (const auto& o : open) {
    // The folder itself is compared as well as what lies inside it, since a shell that merely has
    // it as working folder is listed with exactly that path.
    if (o.path == folder || inside(o.path, folder)) return o.pid;
  }
  return std::nullopt;
}

std::string busy_reason(std::uint32_t pid) { return fmt::format("a program is using it (pid {})", pid); }

// ---- Place and content tests --------------------------------------------------------------

bool synced_folder(const fs::path& path) {
  fs::path f(trimmed(path));
  for (;;) {
    // Tested at each level on the way up, because a sync service marks only its top folder: for
    // "/u/Dropbox/code/app" the third round finds the name "Dropbox".
    if (has_marker(f) || util::has_sync_xattr(f) || synced_name(own_name(f))) return true;
    const fs::path parent = f.parent_path();
    // The root is its own parent, and a relative path runs out into an empty one; without both
    // tests the loop wouldn't end.
    if (parent.empty() || parent == f) return false;
    f = parent;
  }
}

bool forbidden_root(const Env& env, const fs::path& path) {
  const std::string t = text::path_text(path);
  // Cloud storage, macOS trash folders and the freedesktop trash.
  for (const char* part : {"/Library/CloudStorage", "/Library/Mobile Documents", "/.Trash", "/.local/share/Trash"}) {
    // Matches anywhere in the path and without a closing "/", so a volume's ".Trash-1000" or
    // ".Trashes" is caught along with the home folder's ".Trash".
    if (t.find(part) != std::string::npos) return true;
  }
  // Volume roots and the folders that only hold other users' or volumes' folders.
  for (const char* root : {"/", "/private", "/Volumes", "/mnt", "/media", "/home"}) {
    // Only these folders themselves are refused here: "/Volumes" is, "/Volumes/disk/app" passes on
    // to the next tests.
    if (util::same_path(path, root)) return true;
  }
  // System folders, macOS and Linux.
  for (const char* system :
       {"/System", "/Library", "/Applications", "/usr", "/bin", "/sbin", "/opt", "/etc", "/cores", "/private/etc",
        "/private/var/db", "/private/var/root", "/proc", "/sys", "/dev", "/run", "/boot", "/var/lib", "/var/log",
        "/var/cache", "/snap"}) {
    if (util::path_under(path, system)) return true;
  }
  // "/lib", "/lib32", "/lib64", "/libx32", …
  if (t.starts_with('/')) {
    const std::size_t start = t.find_first_not_of('/');
    if (start != std::string::npos && std::string_view(t).substr(start).starts_with("lib")) return true;
  }
  const auto& home = env.home;
  // When the home folder lies under "/root", as for the root user, projects there are allowed like
  // in any home; otherwise, or when no home is known, "/root" is a system folder.
  if (!home || !util::path_under(*home, "/root")) {
    if (util::path_under(path, "/root")) return true;
  }
  if (home) {
    if (util::same_path(path, *home)) return true;
    for (const char* sub : {"Library", "Desktop", "Documents", "Downloads"}) {
      // Same path only: "Documents" itself is refused while "Documents/app" passes. The loop below
      // refuses everything under its folders.
      if (util::same_path(path, *home / sub)) return true;
    }
    // The home folder's settings, data and cache folders (its "Library").
    for (const char* sub : {"Library", ".config", ".local", ".cache"}) {
      if (util::path_under(path, *home / sub)) return true;
    }
  }
  return false;
}

// ---- Project, folder and worktree checks ----------------------------------------------------

Refusal check_project(const Env& env, const fs::path& project, const OpenPathList& open,
                      const state::ProtectedSet& protected_set, std::int64_t min_idle_days) {
  const std::string& p = project.native();  // the bytes the protected list and lsof hold
  if (is_protected(p, protected_set)) return "protected";
  if (synced_folder(project)) return std::string(kSynced);
  if (forbidden_root(env, project)) return std::string(kNotCleaned);
  // The link itself is looked at, so a link to a folder fails the next test instead of passing as
  // its target.
  const auto st = files::status(project, files::Links::NoFollow);
  if (!st) return "folder is gone";
  if (!S_ISDIR(st->st_mode)) return "not a real folder";
  if (const auto pid = busy(p, open)) return busy_reason(*pid);

  const auto work = scan::last_work(env, project, kWalkCap);
  // A capped walk may have missed newer work, so its time can't prove that the project is idle.
  if (work.capped) return "too big to re-check that it's still untouched";
  const std::int64_t idle = idle_days(time::unix_seconds(env.now()), work.at.value_or(0));
  // Idle days must exceed the larger of the two limits: with 45 asked, 45 days are refused and 46
  // pass; with 7 asked, 14 still applies and 15 pass.
  if (idle > std::max<std::int64_t>(min_idle_days, kSleepingIdleDays)) return std::nullopt;
  // The clamp keeps a negative count from becoming a huge number in the unsigned cast.
  const std::string ago = text::count(static_cast<std::uint64_t>(std::max<std::int64_t>(idle, 0)), "day");
  if (min_idle_days >= kDeadIdleDays) return fmt::format("was worked on {} ago, no longer dead", ago);
  return fmt::format("was worked on {} ago, not sleeping any more", ago);
}

// Sync folders, open files and idle days aren't tested here; check_project does that for the whole
// project, so a deletion needs both checks.
std::expected<remove::Identity, std::string> check_item_seen(const Env& env, const Item& item) {
  const auto refuse = [](std::string_view r) { return std::unexpected(std::string(r)); };
  const fs::path p(item.path);
  const fs::path root(item.project_path);
  if (!p.is_absolute() || !inside(item.path, item.project_path) || item.path.find("/../") != std::string::npos) {
    return refuse("outside its project");
  }
  const std::string name = own_name(p);
  if (!regen::is_candidate(name)) return refuse("not a folder type DustPail cleans");
  const auto st = files::status(p, files::Links::NoFollow);
  if (!st) return refuse("already gone");
  if (!S_ISDIR(st->st_mode)) return refuse("is a link or not a folder");
  // Taken before the tests that follow, so a folder swapped in during them has another identity
  // than the one returned.
  const remove::Identity seen{st->st_dev, st->st_ino};
  const auto elsewhere = resolves_elsewhere(p);
  if (!elsewhere) return refuse("can't resolve the path");
  if (*elsewhere) return refuse("path goes through a link");
  const fs::path parent = fs::path(trimmed(p)).parent_path();
  if (parent.empty() || parent == fs::path(trimmed(p))) return refuse("no parent folder");

  auto repo = git::repo_root(env, parent);
  if (!repo) return refuse(repo.error());
  regen::IgnoreState state = regen::IgnoreState::unknown;
  // Outside any repo the state stays `unknown`, and classify has to decide without git's word.
  if (*repo) {
    const fs::path& top = **repo;
    if (!util::path_under(p, top) || util::same_path(p, top)) return refuse("outside its repo");
    // Git is asked with a path relative to the repo's top: "/r/web/node_modules" in "/r" becomes
    // "web/node_modules".
    const fs::path below = p.lexically_relative(top);
    const std::string rel = text::path_text(below);
    if (!git::ignored(env, top, {rel}).contains(rel)) return refuse("git doesn't ignore it, so it may be yours");
    // Its own bytes: the text of a name that isn't valid UTF-8 names a folder git knows nothing of.
    const auto tracked = git::git(env, top, {"ls-files", "--", below.native()});
    if (!tracked) return refuse("can't ask git what it tracks inside");
    // Being ignored isn't enough: git keeps tracking files that were added before the ignore rule
    // or by force, and those would be lost.
    if (!text::trim(*tracked).empty()) return refuse("git tracks files inside it");
    state = regen::IgnoreState::ignored;
  }
  if (!regen::classify(p, root, state)) return refuse("no longer looks regenerable");
  if (auto r = content_guard(p)) return refuse(*r);
  return seen;
}

Refusal check_item(const Env& env, const Item& item) {
  auto r = check_item_seen(env, item);
  if (!r) return r.error();
  return std::nullopt;
}

Refusal check_worktree(const Env& env, const Item& item, const OpenPathList& open) {
  const fs::path p(item.path);
  const fs::path root(item.project_path);
  if (synced_folder(p)) return std::string(kSynced);
  if (forbidden_root(env, p) || util::same_path(p, root) || !inside(item.path, item.project_path)) {
    return std::string(kNotCleaned);
  }
  const auto st = files::status(p, files::Links::NoFollow);
  if (!st) return "already gone";
  if (!S_ISDIR(st->st_mode)) return "is a link or not a folder";
  const auto elsewhere = resolves_elsewhere(p);
  if (!elsewhere || *elsewhere) return "path goes through a link";
  if (const auto pid = busy(item.path, open)) return busy_reason(*pid);

  const auto listed = git::worktrees(env, root);
  const auto wt = std::find_if(listed.begin(), listed.end(),
                               [&](const git::Worktree& w) { return util::same_path(w.path, p); });
  if (wt == listed.end()) return "git no longer lists it";
  std::optional<std::string> branch;
  // The last word of the first restore command is taken as the branch the plan saw. Without a
  // command `branch` stays empty, which then matches only a worktree that has no branch either.
  if (!item.restore.empty() && !item.restore.front().empty()) branch = item.restore.front().back();
  if (branch != wt->branch) return "a different branch is checked out now";
  if (wt->dirty) return "has unsaved changes";
  if (!wt->merged) return "has work that isn't merged";

  const auto hidden = git::hidden_changes(env, p);
  if (!hidden) return "can't ask git about its files";
  if (!hidden->empty()) return hidden_reason(*hidden);
  const auto only = git::worktree_only_commits(env, root, p);
  if (!only) return "can't check its commit history";
  if (!only->empty()) {
    // One such commit is enough to refuse, even though the worktree counts as merged; the first
    // one's leading 8 characters are shown.
    return fmt::format("its history has {} commit(s) found nowhere else (e.g. {})", only->size(),
                       only->front().substr(0, 8));
  }
  if (auto r = removable_guard(p)) return r;
  const auto keepers = ignored_keepers(env, p);
  if (!keepers) return "can't list its ignored files";
  if (!keepers->empty()) return keepers_reason(*keepers);
  const auto [newest, capped] = scan::newest_source_mtime_capped(p, kWalkCap);
  if (capped) return "too big to re-check that it's unused";
  const std::int64_t idle = idle_days(time::unix_seconds(env.now()), newest.value_or(0));
  // A branch with commits of its own needs 1 idle day, any other worktree 7: after 3 days the
  // first passes and the second is refused. Reaching the threshold is enough here, unlike in
  // check_project.
  const std::int64_t threshold = branch && git::branch_has_own_commits(env, root, *branch) ? 1 : 7;
  if (idle < threshold) {
    return fmt::format("used {} ago, maybe by an agent that isn't done",
                       text::count(static_cast<std::uint64_t>(std::max<std::int64_t>(idle, 0)), "day"));
  }
  return std::nullopt;
}

}  // namespace dustpail::clean
