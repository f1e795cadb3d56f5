// The rules planning and the cleaning guards share: the protected test, `inside`, idle days,
// the content tests of a folder, the two reason builders and the ignored-keepers listing.
//
// In doubt a folder stays: a fact a rule cannot get (a git failure, an unreadable folder) is a
// refusal, never an error. Nothing is kept between calls; any thread may call.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cache.h"
#include "core/base/env.h"

namespace dustpail::clean {

namespace fs = std::filesystem;

// Nothing when the guard lets the folder pass, else the reason it refuses.
using Refusal = std::optional<std::string>;

// How many files the "newest source" walk counts before it gives up on a folder.
inline constexpr std::uint64_t kWalkCap = 500000;

// Whole days from `since` to `now`, truncated toward zero; 0 when `since` is not before `now`
// (a modification time in the future counts as work going on now). Any two times are fine.
std::int64_t idle_days(std::int64_t now, std::int64_t since);

// True when `root` without trailing "/", followed by "/", is a byte prefix of `path`. A path
// is not inside itself; every absolute path is inside "/".
bool inside(std::string_view path, std::string_view root);

// True when some entry equals the folder, contains it or lies inside it.
bool is_protected(std::string_view folder, const state::ProtectedSet& protected_set);

// True for names a user's own data may carry: ".env…", and "*.db", "*.sqlite", "*.sqlite3",
// "*.duckdb", "*.pem", "*.key", "*.p12", "*.p8" (after full lower-casing).
bool precious_name(std::string_view name);

// True when a file at `rel` (its path below a regenerable folder named `folder_name`, names
// joined by "/") came with the folder's tool: any file of a node_modules; a file inside an
// installed package of a Python environment (lib/python*/site-packages/<package>/…, its
// .dist-info among them); a file in cargo's own trees of a Rust target (<profile>/deps,
// .fingerprint, incremental, and a build script's build/<crate>/out, also below a target
// triple's folder); a file in a Pods folder's sub-folders. Packages carry files with precious
// names of their own (pip brings certifi's cacert.pem, openssl-sys's build writes test
// certificates), while a person's key, database or .env anywhere else in the folder (loose in
// site-packages, beside a build's executable) is theirs.
bool tool_made(std::string_view folder_name, std::string_view rel);

// Refuses a folder holding another git repository, or a file with a precious name that didn't
// come with the folder's tool (`tool_made`, by the folder's own name). The walk keeps an
// explicit stack, never follows a link and stops at the first refusal. Both walks below also
// refuse a folder with a file system mounted at it or inside it (one the system lists, or a
// folder on another device).
Refusal content_guard(const fs::path& folder);

// Refuses a folder holding anything locked (immutable or append-only) or owned by another
// user.
Refusal removable_guard(const fs::path& folder);

// "git was told to ignore changes to a, b, c …, so edits there wouldn't show".
std::string hidden_reason(const std::vector<std::string>& entries);

// "removing it would also delete ignored files: a, b, c …".
std::string keepers_reason(const std::vector<std::string>& entries);

// The ignored entries under `dir` that removing it would lose and that may be the user's, as
// git prints them; nothing when git could not list them.
std::optional<std::vector<std::string>> ignored_keepers(const Env& env, const fs::path& dir);

}  // namespace dustpail::clean
