#include "core/scan/worktrees.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <unordered_set>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/base/text.h"
#include "core/scan/git.h"
#include "core/scan/git_cache.h"

namespace dustpail::git {
namespace {

namespace fs = std::filesystem;

// "worktree list --porcelain -z": fields end with NUL, a block ends with an empty field. Paths
// come unquoted from files the repository controls, so nothing but NUL may separate them.
std::vector<Worktree> parse_listing(std::string_view listing) {
  std::vector<Worktree> list;
  Worktree wt;
  bool has_path = false;
  bool first = true;
  const auto finish = [&] {
    if (!std::exchange(first, false) && has_path) list.push_back(std::move(wt));  // the first is the main tree
    wt = Worktree{};
    has_path = false;
  };
  bool open = false;
  while (!listing.empty()) {
    const auto nul = listing.find('\0');
    const std::string_view field = listing.substr(0, nul);
    listing = nul == std::string_view::npos ? std::string_view() : listing.substr(nul + 1);
    if (field.empty()) {
      if (open) finish();
      open = false;
      continue;
    }
    open = true;
    if (field.starts_with("worktree ")) {
      wt.path = std::string(field.substr(9));
      has_path = true;
    } else if (field.starts_with("branch ")) {
      std::string_view b = field.substr(7);
      while (b.starts_with("refs/heads/")) b.remove_prefix(11);
      wt.branch = std::string(b);
    } else if (field.starts_with("prunable")) {
      wt.gone = true;
    }
  }
  if (open) finish();
  return list;
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Whether the worktree folder's ".git" file points to an entry of this repository's
// "worktrees" folder whose "gitdir" file points back to that same ".git" file.
bool points_back(const fs::path& folder, const fs::path& admin_root) {
  const fs::path dot = folder / ".git";
  struct stat st {};
  if (::lstat(dot.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto dirs = git_dirs(folder);
  if (!dirs) return false;
  const auto entry = canonical_of(dirs->git_dir);
  if (!entry || entry->parent_path() != admin_root) return false;
  std::ifstream in(*entry / "gitdir", std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  fs::path back(line);
  if (back.is_relative()) back = *entry / back;
  const auto back_c = canonical_of(back);
  const auto dot_c = canonical_of(dot);
  return back_c && dot_c && *back_c == *dot_c;
}

}  // namespace

std::vector<Worktree> worktrees(const Env& env, const std::filesystem::path& repo) {
  const auto listing = git(env, repo, {"worktree", "list", "--porcelain", "-z"});
  if (!listing) return {};
  std::vector<Worktree> list = parse_listing(*listing);
  if (list.empty()) return list;

  // An entry whose folder exists must be a worktree of this repository: its ".git" file and
  // the entry's "gitdir" file name each other. Anything else was not made by git worktree.
  const auto dirs = git_dirs(repo);
  const auto admin_root = dirs ? canonical_of(dirs->common_dir / "worktrees") : std::nullopt;
  std::erase_if(list, [&](const Worktree& wt) {
    struct stat st {};
    if (::stat(wt.path.c_str(), &st) != 0) return false;  // gone: nothing to check
    return !admin_root || !points_back(wt.path, *admin_root);
  });
  if (list.empty()) return list;

  const auto default_name = default_branch(env, repo);
  std::vector<std::string> merged;
  if (default_name) {
    if (const auto out = git(env, repo, {"branch", "--merged", *default_name, "--format=%(refname:short)"})) {
      for (const auto line : text::lines(*out)) merged.emplace_back(text::trim(line));
    }
  }

  // Each check touches only its own entry. Isolated, so that a caller already running on the
  // pool doesn't pick up unrelated work while it waits here.
  const auto check = [&](std::size_t i) {
    Worktree& wt = list[i];
    if (wt.gone) return;
    struct stat st{};
    if (::stat(wt.path.c_str(), &st) != 0) {
      wt.gone = true;
      return;
    }
    wt.dirty = count_dirty(env, wt.path) != 0;
    wt.merged = wt.branch && std::find(merged.begin(), merged.end(), *wt.branch) != merged.end() &&
                *wt.branch != default_name;
  };
  tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, list.size(), check); });
  return list;
}

std::optional<std::vector<std::string>> worktree_only_commits(const Env& env, const std::filesystem::path& repo,
                                                              const std::filesystem::path& worktree) {
  const auto reflog = git(env, worktree, {"reflog", "--format=%H", "HEAD"});
  if (!reflog) return std::nullopt;
  const auto reachable_out = git(env, repo, {"rev-list", "--branches", "--tags", "--remotes"});
  if (!reachable_out) return std::nullopt;
  std::unordered_set<std::string> reachable;
  for (const auto line : text::lines(*reachable_out)) reachable.emplace(text::trim(line));
  const auto base = default_branch(env, repo);
  if (!base) return std::nullopt;

  std::vector<std::string> only;
  std::unordered_set<std::string> seen;
  for (const auto line : text::lines(*reflog)) {
    const std::string hash(text::trim(line));
    if (hash.empty() || reachable.contains(hash) || !seen.insert(hash).second) continue;
    const auto cherry = git(env, repo, {"cherry", *base, hash, hash + "^"});
    bool upstream_has_it = false;
    if (cherry && !text::trim(*cherry).empty()) {
      const auto cl = text::lines(*cherry);
      upstream_has_it = std::all_of(cl.begin(), cl.end(), [](std::string_view l) { return l.starts_with('-'); });
    }
    if (!upstream_has_it) only.push_back(hash);
  }
  return only;
}

bool branch_has_own_commits(const Env& env, const std::filesystem::path& repo, std::string_view branch) {
  const auto out = git(env, repo, {"reflog", "show", "--format=%gs", "refs/heads/" + std::string(branch)});
  if (!out) return false;
  const auto ls = text::lines(*out);
  return std::any_of(ls.begin(), ls.end(), [](std::string_view l) { return l.starts_with("commit"); });
}

}  // namespace dustpail::git

namespace dustpail::git {

std::optional<bool> holds_submodule(const Env& env, const std::filesystem::path& worktree) {
  // Git refuses to remove a worktree whose own git folder has a "modules" folder, or whose
  // index names a submodule that is checked out.
  if (const auto dirs = git_dirs(worktree)) {
    struct stat st {};
    if (::stat((dirs->git_dir / "modules").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  const auto out = git(env, worktree, {"ls-files", "--stage", "-z"});
  if (!out) return std::nullopt;
  std::string_view rest(*out);
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    const std::string_view record = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    const auto tab = record.find('\t');
    if (!record.starts_with("160000 ") || tab == std::string_view::npos) continue;
    struct stat st {};
    const auto sub = worktree / std::string(record.substr(tab + 1)) / ".git";
    if (::lstat(sub.c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace dustpail::git
