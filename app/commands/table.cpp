/*
 * Ties each command name a page can send to the function that answers it, as one constant table
 * built at compile time. A row holds the name, the mode it runs in, the JSON arguments in decoding
 * order and the body wrapped by `body<…>`; code outside reaches the rows only through
 * `commands()`. Names sort by byte, and an underscore comes before the small letters, so
 * "agent_undo_run" stands before "agents_get" and "pick_folder" before "picker_close"; a new row
 * has to keep that order. A row alone opens a command to no window: its name must also stand in
 * that window's list in app/commands' neighbour app/config.cpp.
 */
#include "app/commands/dispatch.h"

#include "app/commands/agent_undo.h"
#include "app/commands/agents.h"
#include "app/commands/clean.h"
#include "app/commands/digest.h"
#include "app/commands/expansion.h"
#include "app/commands/history.h"
#include "app/commands/open.h"
#include "app/commands/review.h"
#include "app/commands/rules.h"
#include "app/commands/safety.h"
#include "app/commands/scan.h"
#include "app/commands/settings.h"
#include "app/commands/share.h"
#include "app/commands/shell.h"
#include "app/commands/snippets.h"
#include "app/commands/space.h"
#include "app/commands/speed.h"
#include "app/commands/update.h"
#include "app/picker/picker.h"

namespace dustpail::app {
namespace {

using enum ArgType;
using enum Mode;

// Every command of the interface, sorted by name, with its JSON arguments in decoding order.
// A row without a body answers "Command {} not found" until its body is written.
constexpr Command kCommands[] = {
    {"agent_undo_last", async, {{"path", text}}, body<agent_undo_last>},
    {"agent_undo_preview", async, {{"path", text}, {"minutes", u32}}, body<agent_undo_preview>},
    {"agent_undo_restore", async, {{"path", text}}, body<agent_undo_restore>},
    {"agent_undo_run", async, {{"token", text}}, body<agent_undo_run>},
    {"agents_get", async, {{"fresh", opt_boolean}}, body<agents_get>},
    {"agents_trash_preview", async, {{"ids", texts}}, body<agents_trash_preview>},
    {"agents_trash_run", async, {{"token", text}}, body<agents_trash_run>},
    {"ai_week", async, {}, body<ai_week>},
    {"ai_week_layouts", async, {}, body<ai_week_layouts>},
    {"app_info", sync, {}, body<app_info>},
    {"backup_preview", async, {{"path", text}}, body<backup_preview>},
    {"backup_run", async, {{"token", text}}, body<backup_run>},
    {"caches_preview", async, {{"ids", texts}}, body<caches_preview>},
    {"caches_run", sync, {{"token", text}}, body<caches_run>},
    {"clean_preview", async, {{"names", texts}, {"worktrees", boolean}, {"sleeping", opt_boolean}}, body<clean_preview>},
    {"clean_run", sync, {{"token", text}}, body<clean_run>},
    {"digest_now", async, {}, body<digest_now>},
    {"disk", async, {}, body<disk>},
    {"emoji_all", async, {}, body<emoji_all>},
    {"emoji_search", async, {{"query", text}}, body<emoji_search>},
    {"expansion_set", ordered, {{"on", boolean}}, body<expansion_set>},
    {"expansion_status", async, {}, body<expansion_status>},
    {"guard_set", async, {{"on", boolean}}, body<guard_set>},
    {"guard_status", async, {}, body<guard_status>},
    {"history", async, {}, body<history>},
    {"instructions_preview", async, {{"path", text}}, body<instructions_preview>},
    {"instructions_write", async, {{"token", text}}, body<instructions_write>},
    {"leaks_check", async, {}, body<leaks_check>},
    {"leaks_get", async, {}, body<leaks_get>},
    {"leaks_prompt", async, {{"path", text}}, body<leaks_prompt>},
    {"login_item_get", async, {}, body<login_item_get>},
    {"login_item_set", async, {{"on", boolean}}, body<login_item_set>},
    {"memory_get", async, {}, body<memory_get>},
    {"onboard_folders", async, {}, body<onboard_folders>},
    {"open_accessibility_settings", async, {}, body<open_accessibility_settings>},
    {"open_code", async, {{"path", text}, {"file", text}, {"line", u32}, {"with", text}}, body<open_code>},
    {"open_docker", async, {}, body<open_docker>},
    {"open_github", async, {{"url", text}}, body<open_github>},
    {"open_key_page", async, {{"url", text}}, body<open_key_page>},
    {"open_port", async, {{"port", u16}}, body<open_port>},
    {"open_project", async, {{"path", text}, {"with", text}}, body<open_project>},
    {"open_room", sync, {{"room", text}}, body<open_room>},
    {"open_spotlight_settings", async, {}, body<open_spotlight_settings>},
    {"pack_add", async, {{"name", text}}, body<pack_add>},
    {"pack_export", async, {{"triggers", texts}, {"name", text}}, body<pack_export>},
    {"pack_import", async, {}, body<pack_import>},
    {"pack_import_apply", async, {{"token", text}}, body<pack_import_apply>},
    {"packs_builtin", async, {}, body<packs_builtin>},
    {"pick_folder", async, {}, body<pick_folder>},
    {"picker_close", sync, {}, body<picker::picker_close>},
    {"picker_insert", async, {{"kind", text}, {"value", text}}, body<picker::picker_insert>},
    {"picker_prefix", sync, {}, body<picker::picker_prefix>},
    {"protect_set", async, {{"path", text}, {"on", boolean}}, body<protect_set>},
    {"protected_list", async, {}, body<protected_list>},
    {"report_get", async, {{"saved", opt_boolean}}, body<report_get>},
    {"reveal", async, {{"path", text}}, body<reveal>},
    {"reveal_data", async, {}, body<reveal_data>},
    {"review_decide", async, {{"path", text}, {"choice", review_choice}, {"snoozeDays", opt_i64}}, body<review_decide>},
    {"review_done", async, {{"path", text}}, body<review_done>},
    {"review_get", async, {}, body<review_get>},
    {"rules_preview", async, {{"project", text}, {"target", text}, {"triggers", texts}}, body<rules_preview>},
    {"rules_write", async, {{"token", text}}, body<rules_write>},
    {"running", async, {}, body<running>},
    {"running_apps", async, {}, body<running_apps>},
    {"scan_start", async, {}, body<scan_start>},
    {"search_code", async, {{"query", text}}, body<search_code>},
    {"settings_get", async, {}, body<settings_get>},
    {"settings_reset", ordered, {}, body<settings_reset>},
    {"settings_save", ordered, {{"patch", any}}, body<settings_save>},
    {"share_copy", async, {{"layout", card_layout}, {"hideNames", boolean}}, body<share_copy>},
    {"share_post", async, {{"layout", card_layout}, {"hideNames", boolean}}, body<share_post>},
    {"share_preview", async, {{"layout", card_layout}, {"hideNames", boolean}}, body<share_preview>},
    {"share_save", async, {{"layout", card_layout}, {"hideNames", boolean}}, body<share_save>},
    {"snippets_export", async, {}, body<snippets_export>},
    {"snippets_find", async, {{"query", text}}, body<snippets_find>},
    {"snippets_get", async, {}, body<snippets_get>},
    {"snippets_save", async, {{"library", library}}, body<snippets_save>},
    {"snippets_used", async, {{"trigger", text}}, body<snippets_used>},
    {"speed_get", async, {}, body<speed_get>},
    {"speed_ollama_unload", async, {{"name", text}}, body<speed_ollama_unload>},
    {"speed_tm_skip", async, {}, body<speed_tm_skip>},
    {"speed_tm_undo", async, {}, body<speed_tm_undo>},
    {"stop_preview", async, {{"targets", texts}}, body<stop_preview>},
    {"stop_run", async, {{"token", text}}, body<stop_run>},
    {"undo_preview", async, {{"run", opt_text}}, body<undo_preview>},
    {"undo_run", sync, {{"token", text}}, body<undo_run>},
    {"update_check", async, {}, body<update_check>},
    {"update_install", async, {}, body<update_install>},
    {"update_pending", sync, {}, body<update_pending>},
};

// Runs while the table is compiled, so a row whose arguments don't fit its function stops the
// build rather than failing on a call. For example, `caches_preview` takes a list of strings after
// the `App&`, and its row has the one argument "ids" of type `texts`; a second argument added to
// only one of the two must be added to the other. Parameter names are no part of a C++ function's
// type, so the JSON keys are not covered: a misspelt "ids" would still compile, and so would two
// `text` arguments listed in the wrong order. Check the keys and their order by hand against the
// function and the page's call.
static_assert(bodies_match(kCommands), "a body's parameters differ from its row's arguments");

}  // namespace

// The table has internal linkage, so this is the way in for other files. The span refers to the
// array itself and copies nothing; the array is a constant with static storage, so the span stays
// valid for the whole run, can be read from several threads without a lock, and is ready even for
// code that runs before `main`. Its length comes from the array's type, so adding or removing a
// row needs no count changed elsewhere. The rows come in the table's own order, by name.
std::span<const Command> commands() { return kCommands; }

}  // namespace dustpail::app
