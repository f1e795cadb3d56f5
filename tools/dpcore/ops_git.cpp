// Operations over the git runner, git facts, worktrees and the blob reader.
#include <chrono>

#include "core/base/spawn.h"
#include "core/scan/blobs.h"
#include "core/scan/git.h"
#include "core/scan/worktrees.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace git = dustpail::git;
namespace spawn = dustpail::spawn;

DPCORE_OP("git-info", "DIR", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("git-info");
  // info hands back a plain value with no error to test, so past the argument count the answer is
  // always a JSON object, and the "git" field has to be read before the rest is relied on.
  const git::GitInfo gi = git::info(env, a[0]);
  ordered_json commits = ordered_json::array();
  for (const auto& c : gi.commits) {
    commits.push_back(ordered_json{{"time", c.time}, {"subject", c.subject}, {"co_authors", c.co_authors}});
  }
  return dpcore::json_text(ordered_json{
      {"git", gi.git},
      {"linked_worktree", gi.linked_worktree},
      {"commits", commits},
      {"weekly", gi.weekly},
      {"commit_count", gi.commit_count},
      {"roots", gi.roots},
      {"first_commit_at", gi.first_commit_at ? ordered_json(*gi.first_commit_at) : ordered_json(nullptr)},
      {"dirty_files", gi.dirty_files},
      {"unpushed", gi.unpushed},
      {"has_remote", gi.has_remote},
  });
});

DPCORE_OP("git-worktrees", "DIR", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("git-worktrees");
  ordered_json out = ordered_json::array();
  // No worktrees gives [], and a worktree without a branch gets a null branch.
  for (const auto& wt : git::worktrees(env, a[0])) {
    out.push_back(ordered_json{
        {"path", wt.path},
        {"branch", wt.branch ? ordered_json(*wt.branch) : ordered_json(nullptr)},
        {"gone", wt.gone},
        {"dirty", wt.dirty},
        {"merged", wt.merged},
    });
  }
  return dpcore::json_text(out);
});

// Reads the objects through the blob reader with the leak checker's cap and the git time
// limit; prints each blob's size, never its content.
DPCORE_OP("git-blobs", "DIR ID...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  // Only DIR is required. With no IDs the list below is empty, and this test is also what makes
  // begin() + 1 valid.
  if (a.empty()) return dpcore::usage("git-blobs");
  const std::vector<std::string> ids(a.begin() + 1, a.end());
  // When no deadline can be worked out from the time limit, the latest possible time stands in,
  // which amounts to no limit.
  const auto deadline =
      spawn::deadline_after(env.git_timeout).value_or(spawn::Clock::time_point::max());
  ordered_json blobs = ordered_json::array();
  // Both views are used up inside the callback: the id is copied into the JSON and only the
  // content's length is kept. An object the reader doesn't hand over has no entry, so compare the
  // list with the IDs asked for.
  const bool complete = git::cat_blobs(env, a[0], ids, 2'000'000, deadline, [&](std::string_view id, std::string_view content) {
    blobs.push_back(ordered_json{{"id", id}, {"size", content.size()}});
  });
  return dpcore::json_text(ordered_json{{"complete", complete}, {"blobs", blobs}});
});
