/*
 * Decides which window may call which command, from one list of names per window. The lists are
 * flattened once into (command, window) pairs, and `granted` looks for an exact pair, so whatever
 * is not listed is refused, a newly written command included, until its name is added to a
 * window's list here.
 */
#include "app/config.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace dustpail::app {
namespace {

// The main window may call every program command except the picker's three.
constexpr std::string_view kMainCommands[] = {
    "agent_undo_last", "agent_undo_preview", "agent_undo_restore", "agent_undo_run", "agents_get",
    "agents_trash_preview", "agents_trash_run", "ai_week", "ai_week_layouts", "app_info", "backup_preview",
    "backup_run", "caches_preview", "caches_run", "clean_preview", "clean_run", "digest_now", "disk",
    "emoji_all", "emoji_search", "expansion_set", "expansion_status", "guard_set", "guard_status", "history",
    "instructions_preview", "instructions_write", "leaks_check", "leaks_get", "leaks_prompt", "login_item_get",
    "login_item_set", "memory_get", "onboard_folders", "open_accessibility_settings", "open_code", "open_docker",
    "open_github", "open_key_page", "open_port", "open_project", "open_room", "open_spotlight_settings",
    "pack_add", "pack_export", "pack_import", "pack_import_apply", "packs_builtin", "pick_folder", "protect_set",
    "protected_list", "report_get", "reveal", "reveal_data", "review_decide", "review_done", "review_get",
    "rules_preview", "rules_write", "running", "running_apps", "scan_start", "search_code", "settings_get", "settings_reset",
    "settings_save", "share_copy", "share_post", "share_preview", "share_save", "snippets_export",
    "snippets_find", "snippets_get", "snippets_save", "snippets_used", "speed_get", "speed_ollama_unload",
    "speed_tm_skip", "speed_tm_undo", "stop_preview", "stop_run", "undo_preview", "undo_run", "update_check",
    "update_install", "update_pending", kListen, kUnlisten, kStartDragging,
};

// The menu-bar panel reads the report, disk, processes, settings, protected folders and
// snippets, opens a port or a room and counts a snippet's use.
constexpr std::string_view kMenubarCommands[] = {
    "disk",         "open_port",    "open_room", "protected_list", "report_get", "running", "settings_get",
    "snippets_get", "snippets_used", kListen,    kUnlisten,
};

// The picker searches and inserts snippets and emoji and closes itself.
constexpr std::string_view kPickerCommands[] = {
    "emoji_search", "picker_close", "picker_insert", "picker_prefix", "snippets_find", kListen, kUnlisten,
};

// The suggestion window only listens.
constexpr std::string_view kSuggestCommands[] = {kListen, kUnlisten};

// A command listed for several windows gives one pair for each: `kListen` stands in all four lists
// and so yields four grants. The pairs hold views, not copies, which works because the names and
// labels are constants that live as long as the program.
std::vector<Grant> build_grants() {
  std::vector<Grant> out;
  auto add = [&](std::string_view window, std::span<const std::string_view> commands) {
    for (auto c : commands) out.push_back({c, window});
  };
  add(kMain, kMainCommands);
  add(kMenubar, kMenubarCommands);
  add(kPicker, kPickerCommands);
  add(kSuggest, kSuggestCommands);
  return out;
}

}  // namespace

std::span<const Grant> grants() {
  // Built on the first call, and only once even when several threads make that call together. The
  // vector is const and never grows afterwards, so spans handed out earlier stay valid.
  static const std::vector<Grant> all = build_grants();
  return all;
}

bool granted(std::string_view window, std::string_view command) {
  // Both fields must match in the same pair. "clean_run" is granted to "main" and "menubar" holds
  // other grants, yet ("menubar", "clean_run") matches no pair and gives false, as does an unknown
  // window label.
  return std::ranges::any_of(grants(), [&](const Grant& g) { return g.window == window && g.command == command; });
}

std::string acl_refusal(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

}  // namespace dustpail::app
