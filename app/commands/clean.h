// Commands of the clean sheet: the preview of a clean under a token, the run that hands the
// plan to the clean job thread, and the protected folders every plan respects.
//
// The texts and payloads the clean thread shows and sends are built here too, as plain
// functions and records, so that the thread and its tests share them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/preview_run.h"
#include "app/jobs/job.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/model.h"
#include "core/base/time.h"
#include "core/clean/plan.h"
#include "core/clean/run.h"

namespace dustpail::app {

struct App;

// ---- Payloads -------------------------------------------------------------------------------

// A folder of a project in the preview: {label, kind, bytes, restore}; `restore` is the
// commands that bring it back on one line, or null when it rebuilds on its own.
struct PreviewFolder {
  std::string label;
  std::string kind;
  std::uint64_t bytes = 0;
  std::optional<std::string> restore;
};

// A project in the preview: {name, path, bytes, folders, worktrees, warning}.
struct PreviewProject {
  std::string name;
  std::string path;
  std::uint64_t bytes = 0;
  std::vector<PreviewFolder> folders;  // largest first
  std::uint64_t worktrees = 0;
  std::optional<std::string> warning;
};

// The answer of clean_preview: {token, bytes, folders, worktrees, projects, comes_back,
// skipped, held_worktrees, recent_worktrees, scanned_at, no_undo}. Pairs are written as arrays.
struct CleanPreview {
  std::optional<std::string> token;
  std::uint64_t bytes = 0;
  std::uint64_t folders = 0;
  std::uint64_t worktrees = 0;
  std::vector<PreviewProject> projects;                              // largest first
  std::vector<std::pair<std::string, std::uint64_t>> comes_back;     // (how, folders), most first
  std::vector<std::pair<std::string, std::string>> skipped;          // (project, reason)
  std::vector<std::pair<std::string, std::string>> held_worktrees;   // (label, reason)
  std::uint64_t recent_worktrees = 0;
  time::Timestamp scanned_at{};
  std::uint64_t no_undo = 0;  // folders whose restore Undo can't run now (their projects' warnings say why)
};
json::Json to_json(const CleanPreview& p);

// The preview of a plan: grouped per project, largest first, with the ways back. No token.
CleanPreview build_preview(const clean::Plan& plan, const model::ScanReport& report);

// A "clean://progress" payload: {kind, project, label, bytes, reason}.
struct CleanStep {
  std::string kind;  // "done", "skipped" or "failed"
  std::string project;
  std::string label;
  std::uint64_t bytes = 0;
  std::optional<std::string> reason;
};
json::Json to_json(const CleanStep& step);
CleanStep clean_event(const clean::Progress& step);

// The "clean://done" payload: {run, freed, done, skipped, failed, no_undo, undo_gaps,
// scan_warning}; skipped and failed are [project, label, reason] triples; `scan_warning` (the
// saved scan still lists what was removed) is left out when there is none.
struct CleanDone {
  std::string run;
  std::uint64_t freed = 0;
  std::uint64_t done = 0;
  std::vector<std::array<std::string, 3>> skipped;
  std::vector<std::array<std::string, 3>> failed;
  std::optional<std::string> scan_warning;
  std::uint64_t no_undo = 0;           // removed folders whose restore Undo can't run now
  std::vector<std::string> undo_gaps;  // why, once each
};
json::Json to_json(const CleanDone& done);
// `gaps`: the undo gaps of the folders removed.
CleanDone clean_done(const clean::Outcome& outcome, const std::vector<clean::UndoGap>& gaps);

// ---- Commands -------------------------------------------------------------------------------

// The plan for `names` (empty: every project) from the saved scan, stored under a token when
// it holds at least one item. `sleeping` counts only when names were given.
Result<CleanPreview> clean_preview(App& app, std::vector<std::string> names, bool worktrees,
                                   std::optional<bool> sleeping);

// Takes the busy flag, then the clean preview of the token, and starts the clean job thread,
// which asks first (app/commands/preview_run.h). Answers null before anything is deleted; the
// rest comes as "clean://…" events.
Outcome<json::Json> clean_run(App& app, std::string token);

// Puts an existing folder on the protected list, or takes one off after a confirmation.
// Answers the whole list after the change.
Outcome<json::Json> protect_set(App& app, std::string path, bool on);

// The protected folders, in byte order.
Result<json::Json> protected_list(App& app);

// ---- The clean thread's texts ---------------------------------------------------------------

// The question asked before a clean: the size, what goes, from which projects (names made
// printable, the first eight and a count of the rest) and the sleeping projects among them.
Confirmation clean_confirmation(const clean::Plan& plan);

// The clean job after the person said yes: runs the plan under core's state lock and trims
// the saved scan; every step goes out as "clean://progress", and the answer is the last event
// ("clean://done" or "clean://error"). Runs on the job thread.
jobs::End run_clean(jobs::Job& job, const clean::Plan& plan);

}  // namespace dustpail::app
