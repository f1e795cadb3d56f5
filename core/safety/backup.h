// Backups to the hosting service, and its own command-line tool gh: finding a trusted copy,
// running it safely, the questions the leak check and the backups ask it, the backup preview
// with its plan, and the backup run with its log.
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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/scan/isolated.h"
#include "core/scan/keys.h"

namespace dustpail::backup {

namespace fs = std::filesystem;

// The outcome of one finished run of the tool.
struct GhOutput {
  std::string out;  // decoded leniently as UTF-8, surrounding white space removed
  std::string err;  // the same
  std::int32_t code = -1;  // exit status, -1 when a signal ended it
};

// What a repository name means on the service for the logged-in user.
enum class RepoState {
  Missing,   // no such repository
  Reusable,  // empty, private, and described as one of our backups
  Taken,     // anything else: the name can't be used
};

// The description the backups give the repositories they create ("Backed up from my computer
// by DustPail").
std::string backup_description();

// Whether a repository's description is one the backups gave it: this build's, or the one
// builds before the platform's words wrote ("Backed up from my Mac by DustPail").
bool is_backup_description(std::string_view description);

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

// ---- Backup preview --------------------------------------------------------------------
//
// A backup copies a project's current branch with its whole history into a new private
// repository of the logged-in user. The preview reads the repository, checks an isolated copy
// of the branch for secrets, and asks gh who is logged in and which name is free; it changes
// nothing in the project and nothing on the service. Work folders ("backup-…" in the state
// folder) that killed previews and runs left behind are swept first (`state::sweep_leftovers`:
// only the program's own names, only once their process is gone).

// Why a backup can't be done.
struct Blocked {
  enum class Kind {
    NoGh,         // gh wasn't found or isn't trusted
    NotLoggedIn,  // gh gave no login
    Secrets,      // the branch holds secrets: `files` (at most 30)
    Other,        // any other refusal: `reason`, a whole sentence
  };
  Kind kind = Kind::Other;
  std::vector<std::string> files;
  std::string reason;

  static Blocked other(std::string reason) { return Blocked{Kind::Other, {}, std::move(reason)}; }
  bool operator==(const Blocked&) const = default;
};

// What the user sees before a backup.
struct Preview {
  std::string project;  // the name, control characters shown as "?"
  std::string path;     // the folder, invalid UTF-8 replaced
  std::string repo;     // "owner/name" the backup would go to; empty without a plan
  std::string branch;   // empty when the repository's facts couldn't be read
  std::uint32_t commits = 0;
  std::uint32_t uncommitted = 0;  // changes and untracked entries the backup leaves behind
  std::optional<Blocked> blocked;
};

// What a run needs; kept in memory only.
struct Plan {
  fs::path path;
  std::string project;  // as given, not cleaned
  std::string owner;    // gh's login
  std::string repo_name;
  std::string branch;
  fs::path gh;          // the trusted tool path the preview found
  bool reuse = false;   // the name is an empty repository an earlier failed run left
};

// The repository facts a backup depends on.
struct RepoFacts {
  std::string branch;
  std::uint32_t commits = 0;  // at least 1
  std::uint32_t dirty = 0;
};

// The preview of the project at `path` called `name`, and the plan when nothing blocks it.
// Never fails: every refusal is a blocked Preview without a plan.
std::pair<Preview, std::optional<Plan>> preview(const Env& env, const fs::path& path, std::string_view name);

// The branch, its commit count and the uncommitted changes, or why the folder can't be backed
// up (not in git, a subfolder, a linked worktree, a remote, detached HEAD, no commits …).
Result<RepoFacts> repo_facts(const Env& env, const fs::path& path);

// The base repository name for a project name: ASCII letters, digits, "-", "." and "_" only,
// at most 90 characters, "project" when nothing is left.
std::string repo_name(std::string_view project);

// An isolated copy of the branch made in `work` and its secret hits, or a sentence. The copy's
// work folder goes when the copy does.
Result<std::pair<git::Isolated, std::vector<std::string>>> checked_copy(const Env& env, const fs::path& path,
                                                                         const std::string& branch,
                                                                         const fs::path& work);

// The copy's secret hits: secret-named paths of its history, paths whose changes match a key
// pattern, and "commit message {short id}" for messages that do; printable, byte-sorted,
// each once. A sentence when the history can't be searched.
Result<std::vector<std::string>> find_secrets(const git::Isolated& copy);


// ---- Backup run ------------------------------------------------------------------------

// The result of a backup.
struct Done {
  std::string url;   // the repository's web page
  std::string repo;  // "owner/name"
};

// Uploads the copy's branch to the address with the credential helper; the pushed commit's id.
using Push = std::function<Result<std::string>(const git::Isolated& copy, std::string_view address,
                                               std::string_view helper)>;

// The real upload: `git::Isolated::push` to the hosting service.
Result<std::string> push_to_host(const git::Isolated& copy, std::string_view address, std::string_view helper);

// The developer tools' stand-in for the upload: the copy's branch pushed into a local bare
// repository. Nothing reaches the hosting service.
Push local_push(const Env& env, const fs::path& bare);

// Carries out a plan after checking again that nothing changed: a fresh checked copy, the
// repository made (or the empty one reused), the copy pushed through `push`, a log line, the
// origin remote recorded in the project, and the project in the saved scan marked as having a
// remote and nothing unpushed (`state::update_cache`). Nothing is uploaded before every check
// has passed; the copy's work folder is gone on every way out.
Result<Done> run_backup(const Env& env, const Plan& plan, const Push& push = push_to_host);

// Appends one line to "backups.jsonl" (`state::append_line`, synced): the lines already there
// are never rewritten, whatever they hold. Never fails: a failed append (a link or anything
// but a regular file at the log's place, a full disk) is dropped and leaves the log as it was.
void log(const Env& env, const Plan& plan, std::string_view full_name);

// The push address and the web address of "owner/name" on the hosting service.
std::string push_address(std::string_view full_name);
std::string web_address(std::string_view full_name);

// The credential helper git runs for the push: gh's own, the path one single-quoted word.
std::string credential_helper(const fs::path& tool);

json::Json to_json(const Blocked& blocked);
json::Json to_json(const Preview& preview);
json::Json to_json(const Plan& plan);
json::Json to_json(const Done& done);

}  // namespace dustpail::backup
