// The speed report and what it offers: memory and its level, the apps holding the most
// memory, Spotlight's load, Docker's virtual machine, the local model server's loaded models
// (with unloading), and backup exclusions of regenerable folders.
//
// Reports change nothing and never fail: every fact that can't be had falls back to its
// default. Only `ollama_unload`, `tm_skip` and `tm_unskip` act. Nothing is kept between calls;
// every function may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/base/result.h"

namespace dustpail::speed {

namespace fs = std::filesystem;

struct Memory {
  std::uint64_t total_bytes = 0;
  std::uint32_t free_percent = 50;
  std::uint64_t swap_used_bytes = 0;
  std::string level = "ok";  // "ok", "tight" or "short"

  bool operator==(const Memory&) const = default;
};

// An amount of memory or disk held by one named thing: an app, a loaded model, a folder.
struct AppUse {
  std::string name;
  std::uint64_t bytes = 0;

  bool operator==(const AppUse&) const = default;
};

struct Docker {
  bool running = false;
  std::uint64_t limit_bytes = 0;  // the memory set for Docker's virtual machine
  std::uint64_t vm_bytes = 0;     // resident memory of the virtual machine while Docker runs

  bool operator==(const Docker&) const = default;
};

struct Speed {
  Memory memory;
  std::vector<AppUse> apps;
  std::optional<Docker> docker;
  std::vector<AppUse> ollama;
  bool spotlight = false;  // the system has Spotlight (its indexer's control tool is there)
  bool spotlight_busy = false;
  bool time_machine = false;
  std::uint64_t tm_folders = 0;
  std::uint64_t tm_bytes = 0;
  std::uint64_t tm_skipped = 0;
};

// One row of the process sample.
struct Sampled {
  std::uint64_t rss_kib = 0;
  float cpu_percent = 0;
  std::string command;
};

json::Json to_json(const Memory& m);
json::Json to_json(const AppUse& a);
json::Json to_json(const Docker& d);
json::Json to_json(const Speed& s);

// ---- Memory and the report ------------------------------------------------------------------

// Physical memory, swap in use, the free percentage and their level.
Memory memory();

// "short" when swap exceeds 6 GiB or less than 10 % is free; "ok" from 20 % free with at most
// 2 GiB of swap; "tight" otherwise.
std::string_view level_of(std::uint32_t free_percent, std::uint64_t swap_used_bytes);

// The whole report; `report` is the saved scan, when there is one.
Speed speed(const Env& env, const model::ScanReport* report);

// ---- Readers ---------------------------------------------------------------------------------

// The used amount of a swap-usage line ("… used = 1024.50M …") in bytes; 0 when unreadable.
std::uint64_t parse_swap_used(std::string_view text);

// The number on the first "… free percentage …: 42%" line.
std::optional<std::uint32_t> parse_free_percent(std::string_view text);

// Gives the name of a process's program from its id and ps's short name for it.
using NameOf = std::function<std::string(std::uint32_t pid, std::string_view short_name)>;

// Lines of `ps -axo pid=,rss=,pcpu=,comm=`; lines that don't read are left out. Each command is
// `name_of`'s name for it (the system's own short name may be cut short), or ps's without one.
std::vector<Sampled> parse_sample(std::string_view output, const NameOf& name_of = {});

// The name processes are grouped under: the outermost app bundle's name, else the command's
// last path part.
std::string app_name(std::string_view command);

// The apps holding at least 200 MiB, largest first (equal sizes by name), at most `count`.
std::vector<AppUse> top_apps(const std::vector<Sampled>& sample, std::size_t count);

// Whether the system has Spotlight: its control tool, mdutil, is one of the system tools.
bool has_spotlight(const Env& env);

// Spotlight's indexers use 40 % of a CPU or more together.
bool spotlight_busy(const std::vector<Sampled>& sample);

// Docker's memory setting from its settings files under `home` and the sample's virtual
// machine; nothing when no setting is found.
std::optional<Docker> docker(const fs::path& home, const std::vector<Sampled>& sample);

// ---- The local model server (HTTP/1.1 on 127.0.0.1, `env.model_port`) ------------------------

// One exchange: the reply's body when its status line begins with "HTTP/1.1 200".
std::optional<std::string> ollama(const Env& env, std::string_view method, std::string_view path,
                                  std::string_view body);

// The request bytes of one exchange.
std::string request_text(std::string_view method, std::string_view path, std::string_view body);

// The loaded models with their sizes, in the server's order; empty when it doesn't answer.
std::vector<AppUse> ollama_loaded(const Env& env);

// The loaded models listed in a reply body of "/api/ps".
std::vector<AppUse> parse_loaded(std::string_view body);

// Asks the server to drop the model from memory.
Result<void> ollama_unload(const Env& env, std::string_view name);

// ---- Backup exclusions ------------------------------------------------------------------------

// "time-machine-skipped.txt" in the state folder; nothing without a state folder.
std::optional<fs::path> skipped_log(const Env& env);

// The folders this program excluded from backups, in list order.
std::vector<std::string> skipped(const Env& env);

// Whether Time Machine has a backup destination (false where `tmutil` isn't in the system
// folders).
bool time_machine_on(const Env& env);

// The given paths that Time Machine reports as excluded.
std::set<std::string> excluded(const Env& env, const std::vector<std::string>& paths);

// The regenerable folders of the report's projects that backups could skip, largest first;
// with `query`, those already excluded are left out.
std::vector<AppUse> tm_candidates(const Env& env, const model::ScanReport& report, bool query);

// Excludes the folders from backups and lists them for undo; the number now excluded.
Result<std::uint64_t> tm_skip(const Env& env, const std::vector<std::string>& paths);

// Undoes the listed exclusions; the number undone.
Result<std::uint64_t> tm_unskip(const Env& env);

}  // namespace dustpail::speed
