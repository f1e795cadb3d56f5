// Two small files of the state folder: the scan cache ("last-scan.json", the last ScanReport
// as compact JSON) and the protected list ("protected.json", folders the user protected from
// cleaning, a pretty JSON array of texts).
//
// Nothing is cached in memory: each write replaces its file atomically and the last one wins.
// A change of the saved report (read, change, save) goes through `update_cache`, which holds
// the state folder's lock; a caller that holds that lock already keeps its own order.
// `update_protected` holds the list's change lock around its load-change-save.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/env.h"
#include "core/base/model.h"
#include "core/base/result.h"

namespace dustpail::state {

// Sorted by byte order, each folder once.
using ProtectedSet = std::set<std::string>;

// The answer of a command that needs the projects of a scan when there is no saved one.
inline constexpr std::string_view kScanFirst = "Scan your projects first, then try again.";

// The saved report; nothing when there is none or it does not read whole.
std::optional<model::ScanReport> read_cache(const Env& env);

// The saved report for an operation that needs one, or the sentence that tells why there is
// none: the state folder's own when it is refused, else "There's no saved scan to work from.
// Run a scan first.".
Result<model::ScanReport> saved_report(const Env& env);

// Replaces the saved report. The failure (no usable state folder, a failed write: the old
// report stays whole) is given back: the scan that wrote it reports it, since cleaning plans
// from the saved report.
FileResult<void> save_cache(const Env& env, const model::ScanReport& report);

// Saves a report that a clean or a cache clearing brought up to date with what it removed.
// Nothing when it was saved; else the sentence that says so, naming the reason and what the
// saved scan `still` shows ("lists the folders that were removed").
std::optional<std::string> save_changed_cache(const Env& env, const model::ScanReport& report, std::string_view still);

// A job's closing sentence followed by the saved scan's warning, when there is one.
std::string with_warning(std::string_view sentence, const std::optional<std::string>& warning);

// Changes the saved report under the state folder's lock (`state::lock`, the one cleaning,
// undoing and cache clearing hold while they change it), so that no other process's change
// comes between this read and this save. `change` answers whether it changed anything;
// nothing is written when it didn't or when there is no saved report. The lock held
// elsewhere: `Busy`, and nothing is read or written.
JobResult<void> update_cache(const Env& env, const std::function<bool(model::ScanReport&)>& change);

// The protected folders. Without any state folder or without "protected.json" the set is
// empty; a state folder that is refused fails with its own sentence. A file that exists but
// does not read as a list of texts (bytes that aren't UTF-8 included) is damaged: its bytes are
// kept in a dated copy beside it (`keep_bad_copy`) and the load
// fails with a sentence, so that nothing is cleaned as if no folder were protected.
Result<ProtectedSet> load_protected(const Env& env);

// Writes the set as a pretty JSON array. A damaged "protected.json" is kept in
// a dated copy first (`keep_bad_copy`); when that copy cannot be made, nothing is written.
FileResult<void> save_protected(const Env& env, const ProtectedSet& folders);

// A whole change of the protected list under its change lock (`lock_change`): load, `change`,
// save. A damaged list is refused, not replaced (its folders would silently lose their
// protection). Answers the list as saved; a failed save answers
// `plain_with_reason(error, "save the list")`.
Result<ProtectedSet> update_protected(const Env& env, const std::function<void(ProtectedSet&)>& change);

// The list's file format: "[" and "]" on lines of their own, one folder a line (its record
// text, `json::path_value`) indented by two spaces, "[]" when empty, no line break at the end.
std::string protected_text(const ProtectedSet& folders);

// The folders of a list text; nothing when it is not exactly one JSON array of texts.
std::optional<ProtectedSet> protected_from_text(std::string_view text);

}  // namespace dustpail::state
