#include "core/scan/worktrees.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/base/text.h"
#include "core/scan/git.h"

namespace dustpail::git {
namespace {

std::vector<Worktree> parse_listing(std::string_view listing) {
  std::vector<Worktree> list;
  std::size_t start = 0;
  bool first = true;
  while (start <= listing.size()) {
    const auto gap = listing.find("\n\n", start);
    const std::string_view block =
        listing.substr(start, gap == std::string_view::npos ? std::string_view::npos : gap - start);
    start = gap == std::string_view::npos ? listing.size() + 1 : gap + 2;
    if (std::exchange(first, false)) continue;  // the main working tree

    Worktree wt;
    bool has_path = false;
    for (const auto line : output_lines(block)) {
      if (line.starts_with("worktree ")) {
        wt.path = std::string(line.substr(9));
        has_path = true;
      } else if (line.starts_with("branch ")) {
        std::string_view b = line.substr(7);
        while (b.starts_with("refs/heads/")) b.remove_prefix(11);
        wt.branch = std::string(b);
      } else if (line.starts_with("prunable")) {
        wt.gone = true;
      }
    }
    if (has_path) list.push_back(std::move(wt));
  }
  return list;
}

}  // namespace

std::vector<Worktree> worktrees(const Env& env, const std::filesystem::path& repo) {
  const auto listing = git(env, repo, {"worktree", "list", "--porcelain"});
  if (!listing) return {};
  std::vector<Worktree> list = parse_listing(*listing);
  if (list.empty()) return list;

  const auto default_name = default_branch(env, repo);
  std::vector<std::string> merged;
  if (default_name) {
    if (const auto out = git(env, repo, {"branch", "--merged", *default_name, "--format=%(refname:short)"})) {
      for (const auto line : output_lines(*out)) merged.emplace_back(text::trim(line));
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
  for (const auto line : output_lines(*reachable_out)) reachable.emplace(text::trim(line));
  const auto base = default_branch(env, repo);
  if (!base) return std::nullopt;

  std::vector<std::string> only;
  std::unordered_set<std::string> seen;
  for (const auto line : output_lines(*reflog)) {
    const std::string hash(text::trim(line));
    if (hash.empty() || reachable.contains(hash) || !seen.insert(hash).second) continue;
    const auto cherry = git(env, repo, {"cherry", *base, hash, hash + "^"});
    bool upstream_has_it = false;
    if (cherry && !text::trim(*cherry).empty()) {
      const auto cl = output_lines(*cherry);
      upstream_has_it = std::all_of(cl.begin(), cl.end(), [](std::string_view l) { return l.starts_with('-'); });
    }
    if (!upstream_has_it) only.push_back(hash);
  }
  return only;
}

bool branch_has_own_commits(const Env& env, const std::filesystem::path& repo, std::string_view branch) {
  const auto out = git(env, repo, {"reflog", "show", "--format=%gs", "refs/heads/" + std::string(branch)});
  if (!out) return false;
  const auto ls = output_lines(*out);
  return std::any_of(ls.begin(), ls.end(), [](std::string_view l) { return l.starts_with("commit"); });
}

}  // namespace dustpail::git
