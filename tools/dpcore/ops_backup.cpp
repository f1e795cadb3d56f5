// Operations over backups. "--tools DIR" right after the operation's name makes DIR the only
// folder gh is looked up in. dpcore never uploads to the hosting service: the run's upload is
// a local push of the checked copy's branch into a bare repository named by "--push-into".
#include <fmt/format.h>

#include "core/safety/backup.h"
#include "core/scan/git.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace backup = dustpail::backup;
namespace git = dustpail::git;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// PATH and NAME (the folder's last component when not given), or nothing.
std::optional<std::pair<fs::path, std::string>> project_args(const dpcore::Args& a) {
  if (a.empty() || a.size() > 2) return std::nullopt;
  return std::pair{fs::path(a[0]), a.size() == 2 ? a[1] : dpcore::name_of(a[0])};
}

}  // namespace

DPCORE_OP("backup-preview", "[--tools DIR] PATH [NAME]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto t = dpcore::with_tools(env, a, "backup-preview");
  if (!t) return std::unexpected(t.error());
  const auto project = project_args(t->rest);
  if (!project) return dpcore::usage("backup-preview");
  const auto [preview, plan] = backup::preview(t->env, project->first, project->second);
  return dpcore::json_text(
      ordered_json{{"preview", backup::to_json(preview)}, {"plan", plan ? backup::to_json(*plan) : ordered_json(nullptr)}});
});

DPCORE_OP("backup-run", "[--tools DIR] --push-into BARE PATH [NAME]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto t = dpcore::with_tools(env, a, "backup-run");
  if (!t) return std::unexpected(t.error());
  if (t->rest.size() < 2 || t->rest[0] != "--push-into") return dpcore::usage("backup-run");
  std::error_code ec;
  const fs::path bare = fs::absolute(t->rest[1], ec);
  const auto project = project_args({t->rest.begin() + 2, t->rest.end()});
  if (ec || !project) return dpcore::usage("backup-run");

  const auto [preview, plan] = backup::preview(t->env, project->first, project->second);
  if (!plan) {
    const auto blocked = backup::to_json(preview.blocked.value_or(backup::Blocked::other("")));
    return dustpail::fail(blocked.contains("reason") ? blocked["reason"].get<std::string>()
                                                     : blocked["kind"].get<std::string>());
  }
  const auto done = backup::run_backup(t->env, *plan, backup::local_push(t->env, bare));
  if (!done) return std::unexpected(done.error());
  return dpcore::json_text(backup::to_json(*done));
});
