// One planned folder of a clean: the record the plan makes, the guards check, the run removes
// and every journal line carries. Its JSON form is fixed; reading it is strict (a missing
// required key, a key given twice or a wrong type makes it unreadable; unknown keys are
// ignored).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::clean {

// How a folder is removed: deleted for good, or a linked worktree removed by git (its branch
// is kept).
enum class Method { Delete, RemoveWorktree };

// "delete" / "remove_worktree".
std::string_view to_text(Method m);

// A command, program first.
using Command = std::vector<std::string>;

// Days without work that a project needs before its folders are deleted.
inline constexpr std::int64_t kDeadIdleDays = 45;
inline constexpr std::int64_t kSleepingIdleDays = 14;

struct Item {
  std::string project_id;
  std::string project_name;
  std::string project_path;
  std::string path;         // the folder to remove, absolute
  std::string label;
  std::string kind;         // the finding's note (may be empty), or "worktree"
  std::uint64_t bytes = 0;
  std::vector<Command> restore;  // how to bring the folder back; may be empty
  std::string restore_dir;       // where the restore commands run
  Method method = Method::Delete;
  std::int64_t min_idle_days = kDeadIdleDays;

  bool operator==(const Item&) const = default;
};

// Keys in the order project_id, project_name, project_path, path, label, kind, bytes,
// restore, restore_dir, method, min_idle_days; the three folders as path record texts
// (`json::path_value`: every byte of the name kept).
json::Json to_json(const Item& item);

// `method` absent reads as "delete", `min_idle_days` absent as 45.
Result<Item> item_from_json(const json::Json& v);

}  // namespace dustpail::clean
