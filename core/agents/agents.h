// AI agents' housekeeping: their data folders in the home folder (measured, and the movable
// files moved to the Trash after a confirmed plan), the MCP servers their configurations name,
// and the agents report that gathers both with the active projects lacking instructions.
//
// The home folder is the Env's; without one "/nonexistent" stands in, so every agent path
// simply does not exist. Nothing is kept between calls: every call reads the disk afresh. The
// only change ever made to the disk is the move to the Trash in `move_all`. Plain blocking
// functions without shared state, safe on any thread; `data`, `trash_plan`'s plugin ids and
// `move_all` list the running processes, which starts outside tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/model.h"

namespace dustpail::agents {

namespace fs = std::filesystem;

// ---- Records ------------------------------------------------------------------------------

// One agent data folder as the agents room shows it.
struct DataItem {
  std::string id;
  std::string label;
  std::string what;
  std::uint64_t bytes = 0;
  std::uint64_t movable_bytes = 0;
  std::uint64_t movable_count = 0;
  std::string note;

  bool operator==(const DataItem&) const = default;
};

// One MCP server entry of an agent's configuration.
struct McpServer {
  std::string name;
  std::string app;
  std::string via;
  std::string kind;  // "remote" or "local"
  std::string what;
  bool running = false;
  std::vector<std::string> flags;

  bool operator==(const McpServer&) const = default;
};

// One project of the last scan as the report takes it.
struct ProjectEntry {
  std::string name;
  fs::path path;
  bool active = false;
};

struct AgentReport {
  std::vector<McpServer> servers;
  std::vector<DataItem> data;
  std::vector<std::pair<std::string, std::string>> no_instructions;  // (name, path)
  std::uint64_t active_projects = 0;
};

// Planned moves to the Trash: (path, size in bytes), in the order found.
using Plan = std::vector<std::pair<fs::path, std::uint64_t>>;

struct Moved {
  std::uint64_t moved = 0;
  std::uint64_t bytes = 0;
  std::uint64_t left = 0;

  bool operator==(const Moved&) const = default;
};

json::Json to_json(const DataItem& item);
json::Json to_json(const McpServer& server);
json::Json to_json(const AgentReport& report);

// ---- Data folders and Trash moves ----------------------------------------------------------

// The home folder the agents' paths hang from: the Env's, or "/nonexistent".
fs::path home_of(const Env& env);

// The total logical size of the files below `folder` (links neither counted nor followed) and
// the size of the old candidates (modified more than 90 days before now), whose paths are
// appended to `old`. Only names with exactly the extension `ext` are candidates when one is
// given. A folder that is missing, not a folder or a link gives (0, 0).
std::pair<std::uint64_t, std::uint64_t> walk(const Env& env, const fs::path& folder, std::vector<fs::path>& old,
                                             std::optional<std::string_view> ext);

// The total of `walk` with no candidates.
std::uint64_t dir_size(const fs::path& folder);

// The command line and the working folder ("" when unknown) of every running dev process.
std::vector<std::string> running_paths(const Env& env);

// Plugin version folders that no installed plugin and no running process uses and that are
// more than 7 days old.
std::vector<fs::path> unused_plugin_versions(const Env& env);
std::vector<fs::path> unused_plugin_versions_in(const Env& env, const std::vector<std::string>& running);

// The measured data items, largest first, those of 0 bytes left out.
std::vector<DataItem> data(const Env& env);

// The movable entries of the items with these ids, each with its size.
Plan trash_plan(const Env& env, const std::vector<std::string>& ids);

// Moves the planned entries to the Trash, checking each again right before it moves; an entry
// failing a check stays and counts as left.
Moved move_all(const Env& env, const Plan& plan);

// The agents report from the projects of the last scan, the running processes and the data.
AgentReport report_with(const Env& env, const std::vector<ProjectEntry>& projects,
                        const std::vector<model::Process>& processes, const std::vector<DataItem>& data);

// ---- Server inventory ------------------------------------------------------------------------

// A JSON configuration file: a regular file (not a link) of at most 20,000,000 bytes holding
// UTF-8 JSON; nothing otherwise.
std::optional<json::Json> read_json(const fs::path& path);

// The table under "mcp_servers" of a Codex configuration file as JSON members (key, entry),
// in key order; a member that does not convert (dates and times, non-finite numbers) is
// passed over. Only a regular file under 2,000,000 bytes is read, links followed.
std::vector<std::pair<std::string, json::Json>> codex_servers(const fs::path& path);

// One server record from a configuration entry; `running` is false.
McpServer server_from(std::string_view name, const json::Json& entry, std::string_view app, std::string_view via);

// One record per member, in key order, when the value is an object.
void servers_in(const json::Json* value, std::string_view app, std::string_view via, std::vector<McpServer>& out);

// Every configured server of every agent, marked running, sorted (most flags first, then app
// and name) and with repeats of one name, app and place dropped.
std::vector<McpServer> servers(const Env& env, const std::vector<ProjectEntry>& projects,
                               const std::vector<model::Process>& processes);

}  // namespace dustpail::agents
