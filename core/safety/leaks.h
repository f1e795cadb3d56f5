// The leaked-key check: every repository's whole history searched for secret file names and
// key-shaped text, the report of what was found (saved as "leaks.json"), the remote and the
// hosting service's visibility of each repository, and the fix prompt for an agent.
//
// No secret value ever leaves the matcher: findings, the report, progress and errors hold
// paths and kinds only.
//
// Records are plain values. `check_one` and `check` may run on any thread; what they share
// within one run is the `CheckContext`, whose parts each carry their own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/spawn.h"
#include "core/base/time.h"
#include "core/scan/keys.h"

namespace dustpail::leaks {

namespace fs = std::filesystem;

// ---- Report -------------------------------------------------------------------------------

// One thing found in a repository: a file that holds (or held) a key, or a file whose name
// says it holds secrets.
struct Finding {
  std::string file;  // path inside the repository, control characters shown as "?"
  std::string kind;  // a label of the key table or of the secret file names
  Severity severity = Severity::High;
  bool in_current_files = false;  // present in the checked-out commit's tree

  bool operator==(const Finding&) const = default;
};

// Where a repository's chosen remote points: the host lower-cased ("local" for a folder,
// "unknown" when the address names no host) and, when the path has them, a safe owner and
// repository name.
struct Remote {
  std::string host;
  std::optional<std::string> owner;
  std::optional<std::string> repo;

  bool operator==(const Remote&) const = default;
};

// One repository with findings.
struct ProjectLeaks {
  std::string name;  // control characters shown as "?"
  std::string path;  // as handed to the check; the key other code finds it by
  std::vector<Finding> findings;
  std::optional<Remote> remote;
  std::optional<bool> is_public;  // JSON "public": the hosting service's answer, when there is one
  bool pushed = false;            // the repository has at least one remote

  // How many findings are of high severity.
  std::uint64_t high() const;

  bool operator==(const ProjectLeaks&) const = default;
};

using SignatureMap = std::map<std::string, std::string>;

// The last check over the user's repositories.
struct Report {
  time::Timestamp at{};
  std::uint64_t checked = 0;  // repositories handed in minus those skipped
  std::vector<ProjectLeaks> projects;
  std::vector<std::pair<std::string, std::string>> skipped;  // (name, reason)
  SignatureMap sigs;       // path → content signature under which its findings are current
  std::uint64_t reused = 0;
  SignatureMap too_big;    // path → content signature under which it ran out of time
  SignatureMap stat_sigs;  // path → metadata signature of its git folder

  bool operator==(const Report&) const = default;
};

// The report as JSON (every field, in the order above) and the strict reader: unknown keys are
// ignored; a missing required key, a value of the wrong type, a key given twice or text after
// the value refuse the whole text.
json::Json to_json(const Report& report);
std::string report_text(const Report& report);  // compact
Result<Report> report_from_text(std::string_view text);

// "leaks.json" in the state folder, or the state folder's sentence.
Result<fs::path> file(const Env& env);
// The saved report; nothing when it is missing, not ours or doesn't read whole.
std::optional<Report> load(const Env& env);
// Replaces "leaks.json" atomically; the error is the state folder's sentence or the write's.
Result<void> save(const Env& env, const Report& report);

// ---- Check of one repository --------------------------------------------------------------

// One raw hit of a history scan.
struct Hit {
  std::string file;
  std::string kind;
  Severity severity = Severity::High;
};

// Adds the hit unless one with the same file and kind is already listed.
void push_hit(std::vector<Hit>& hits, Hit hit);

// The key table compiled for matching raw bytes: once per run, then shared read-only.
class KeyMatcher {
 public:
  KeyMatcher();
  // False when the combined expression didn't compile.
  bool ok() const;
  // Calls `on_row` with every row that matches `bytes`, in table order; the rows are tried
  // only when the combined expression matches. Safe from any number of threads at once.
  void match(std::string_view bytes, const std::function<void(const Pattern&)>& on_row) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// The history result of one git store, computed once per run by whichever project of the
// store comes first; the others wait for it.
class StoreCell {
 public:
  // The value, computing it with `compute` when the cell is still empty.
  Result<std::vector<Hit>> get(const std::function<Result<std::vector<Hit>>()>& compute);

 private:
  std::mutex mutex_;
  std::optional<Result<std::vector<Hit>>> value_;
};

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

// What every project of one run shares. The run owns it; `previous` is only read.
struct CheckContext {
  Guarded<SignatureMap>& stat_sigs;
  const Report* previous = nullptr;
  std::atomic<std::uint64_t>& reused;
  Guarded<SignatureMap>& sigs;
  Guarded<SignatureMap>& too_big;
  Guarded<std::map<std::string, std::shared_ptr<StoreCell>>>& stores;
  const KeyMatcher& keys;
};

// The repository's findings (possibly none), or why it couldn't be checked.
Result<std::vector<Finding>> check_one(const Env& env, CheckContext& ctx, const fs::path& folder);

// Metadata signature of the folder's own ".git" folder (no git is run); nothing for a linked
// worktree, a link, an unreadable entry or more than 20,000 entries.
std::optional<std::string> stat_signature(const fs::path& folder);
// Signature of the refs, the checked-out commit and the worktrees as git lists them.
std::optional<std::string> content_signature(const Env& env, const fs::path& folder);
// Whether the folder is the top of its own repository.
Result<bool> is_repo_root(const Env& env, const fs::path& folder);
// Every secret-named path and every key-holding blob reachable from a ref.
Result<std::vector<Hit>> history_hits(const Env& env, const fs::path& folder, const KeyMatcher& keys,
                                      spawn::Clock::time_point deadline);
// The hits as findings, marked when the checked-out commit holds their file, in report order.
Result<std::vector<Finding>> findings_for(const Env& env, const fs::path& folder, std::vector<Hit> hits,
                                          spawn::Clock::time_point deadline);
// A history command's output under the project's deadline.
Result<std::string> g(const Env& env, const fs::path& folder, const std::vector<std::string>& args,
                      spawn::Clock::time_point deadline);
// The pieces between NUL bytes and line feeds, empty ones dropped, sorted, each once.
std::vector<std::string> split_z(std::string_view text);
// Puts the stat signature into the run's map when there is one.
void record_stat_sig(CheckContext& ctx, const std::string& path, const std::optional<std::string>& sig);

// Whether a path's blobs are left out of the key search (dependency folders, lock files,
// pictures, media, archives, fonts, databases and binaries).
bool skipped_path(std::string_view path);

// ---- Check run ----------------------------------------------------------------------------

struct Repo {
  std::string name;
  fs::path path;
};

// Called from worker threads, once per repository, right after it was checked.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total, std::string_view name)>;

// Checks the repositories (four at a time), looks up the remotes of those with findings, asks
// the hosting service which are public (eight at a time), sorts the most exposed first. Never
// fails: problems end up as skipped repositories or unknown values.
Report check(const Env& env, const std::vector<Repo>& repos, const Report* previous, const Progress& progress);

// The leak-check job: the saved report as the previous one, the check, the new report saved
// (a failed save is dropped; the report is the result either way).
Report run_job(const Env& env, const std::vector<Repo>& repos, const Progress& progress);

// The parts of a remote address.
Remote parse_remote(std::string_view url);
// An owner or repository name that can be passed on (1 to 100 ASCII letters, digits, ".",
// "-" or "_", not beginning with "."), trimmed; nothing otherwise.
std::optional<std::string> clean_part(std::string_view text);

// Whether the host is one of the hosting service's own.
bool hosting_host(std::string_view host);

// ---- Fix prompt ---------------------------------------------------------------------------

// Instructions for an AI coding agent to untrack the files, rewrite them out of history and
// list the keys to rotate. Paths that could be read as anything but a path are replaced by
// numbered placeholders.
std::string fix_prompt(const ProjectLeaks& project);

}  // namespace dustpail::leaks
