// Undo of an AI agent's last changes to one repository, and putting them back.
//
// The plan works out, changing nothing, what an undo since a moment would do on the branch
// that is checked out: stash the uncommitted work (untracked files included) and move the
// branch back to the parent of the oldest commit made since the moment; or the one sentence
// that says why no undo can run. Applying a plan keeps the old tip on a backup branch, stashes
// and resets with "reset --keep", writing its record to "undo-agent.json" in the state folder
// before every step that changes the repository, so a failure part-way always leaves something
// to put back. Putting back takes the project's last record (a stack per project).
//
// Every git step runs through `ok_t`, i.e. the safe repository runner, with its own limit.
// Operations run on the calling thread and take no lock: the record file is read, changed
// and written back in one unguarded sequence (the desktop layer runs one undo job at a time);
// each write replaces the file atomically.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::undo_agent {

namespace fs = std::filesystem;

// One commit that the undo would take off the branch.
struct Commit {
  std::string sha;
  std::string subject;  // printable, at most 120 characters
  std::int64_t at = 0;  // committer time, Unix seconds
};

// What an undo would do.
struct Plan {
  std::string path;                          // as given, invalid UTF-8 replaced
  std::string branch;                        // empty when blocked before it was read
  std::string head;                          // empty when blocked before it was read
  std::vector<std::string> changes;          // the first 500 porcelain status entries
  std::uint64_t change_count = 0;            // all of them
  std::vector<Commit> commits;               // newest first, at most 200
  std::optional<std::string> base;           // where the branch would move back to
  std::optional<std::string> commits_note;   // why listed commits stay
  bool pushed = false;                       // a remote-tracking branch has the oldest commit
  std::optional<std::string> blocked;        // why no undo can run
};

json::Json to_json(const Commit& commit);
json::Json to_json(const Plan& plan);

// One undo that can be put back; `path` and `at` identify it.
struct Record {
  std::string path;
  std::string branch;
  std::string head_before;
  std::optional<std::string> base;
  std::optional<std::string> backup_branch;
  std::optional<std::string> stash;
  std::int64_t at = 0;
};

json::Json to_json(const Record& record);

// ---- Plan ----------------------------------------------------------------------------------

// One git step in the project folder: its standard output (trailing white space removed), or
// the sentence "git couldn't run safely …" / "git {command} failed: {first error line}".
Result<std::string> ok_t(const Env& env, const fs::path& dir, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit);

// The sentence of the first thing that stops an undo of this folder (not a repository, a
// nested one, an operation in progress, git filters), or nothing.
std::optional<std::string> blocked(const Env& env, const fs::path& dir);

// Entries of `status --porcelain -z`: a rename's or copy's old path is dropped.
std::vector<std::string> parse_status(std::string_view nul_separated);

// Files the commits after `base` stopped tracking that are on disk now and ignored by git.
std::vector<std::string> ignored_in_the_way(const Env& env, const fs::path& dir, std::string_view base);

// The undo since `since` (Unix seconds). Never fails: problems end up in `blocked`.
Plan plan(const Env& env, const fs::path& dir, std::int64_t since);

// ---- Apply and put back ----------------------------------------------------------------------

// Carries out a kept plan at the moment `now` (Unix seconds), after planning again to see that
// nothing moved. The record, or a sentence.
Result<Record> apply(const Env& env, const Plan& kept, std::int64_t now);

// Puts the project's last undo back. The success sentence, or why not.
Result<std::string> restore(const Env& env, const fs::path& dir);

// ---- Record file -----------------------------------------------------------------------------

// "undo-agent.json" in the state folder; nothing when the folder can't be had.
std::optional<fs::path> log_path(const Env& env);

// Every record in file order; a missing, foreign or damaged file gives none.
std::vector<Record> records(const Env& env);

// Writes the whole list. A file of the user's that doesn't read as records is first kept as a
// dated copy beside it (`state::keep_bad_copy`), so the stashes and backup branches it names stay findable; one that
// may not be read (a link, another user's, not a regular file) is never written over.
Result<void> save(const Env& env, const std::vector<Record>& list);

// Loads the records, lets `change` change them and saves them, under the file's change lock
// (`state::lock_change`), so that two changes, also of two processes, keep each other.
Result<void> change_records(const Env& env, const std::function<void(std::vector<Record>&)>& change);

// Replaces the record with the same path and moment, or appends it (`change_records`).
Result<void> put(const Env& env, const Record& record);

// The project's last record, searching from the end.
std::optional<Record> last(const Env& env, const fs::path& dir);

}  // namespace dustpail::undo_agent
