// The hosting service's own command-line tool, gh: finding a trusted copy, running it safely,
// and the questions the leak check and the backups ask it.
//
// The program never talks to the service itself, never passes a host name and never reads a
// token: gh's own login and default host are used, and every variable that could redirect it
// or hand it another token is removed from its environment.
//
// Nothing is kept between calls; every function may run on several threads at once, each run
// owning its child process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/result.h"
#include "core/scan/keys.h"

namespace dustpail::backup {

namespace fs = std::filesystem;

// The outcome of one finished run of the tool.
struct GhOutput {
  std::string stdout;  // decoded leniently as UTF-8, surrounding white space removed
  std::string stderr;  // the same
  std::int32_t code = -1;  // exit status, -1 when a signal ended it
};

// What a repository name means on the service for the logged-in user.
enum class RepoState {
  Missing,   // no such repository
  Reusable,  // empty, private, and described as one of our backups
  Taken,     // anything else: the name can't be used
};

// The description the backups give the repositories they create.
inline constexpr std::string_view kBackupDescription = "Backed up from my Mac by DustPail";

// An owner or repository name that can be handed to the service as it is: 1 to 100 ASCII
// letters, digits, "-", "." or "_", not beginning with ".".
bool safe_name(std::string_view name);

// The trusted, link-resolved path of gh in the Env's tool folders; nothing when it is missing
// or can be changed by others.
std::optional<fs::path> find_gh(const Env& env);

// Runs the tool with the arguments (no shell) in the home folder, with the Env's variables
// less the redirecting ones, PATH set to the tool folders, no prompts, no colour and no
// update notices. At the limit the tool's whole process group is killed. Nothing when HOME is
// unknown, PATH can't be formed, the tool can't start or runs past the limit.
std::optional<GhOutput> run(const Env& env, const fs::path& tool, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit);

// The logged-in user's login name, or nothing.
std::optional<std::string> gh_user(const Env& env, const fs::path& tool);

// True when the repository is public, false when private, nothing when that is unknown
// (names that can't be passed on are never asked about).
std::optional<bool> repo_visibility(const Env& env, const fs::path& tool, std::string_view owner,
                                    std::string_view repo);

// The repository's state, or a sentence when the service's answer can't be used.
Result<RepoState> repo_state(const Env& env, const fs::path& tool, std::string_view owner, std::string_view repo);

// The last non-blank line of a tool's output, control characters shown as "?", at most 240
// characters.
std::string last_line(std::string_view output);

// "missing", "reusable" or "taken".
std::string_view state_text(RepoState state);

}  // namespace dustpail::backup
