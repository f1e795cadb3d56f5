// Shared guards of the commands that change things: the wording of file errors, the saved scan
// and its projects, the no-links check on the way to a written file, and the set of folders
// that must not be cleaned now. The native confirmation is `confirm_native` (app/app.h).
//
// All functions are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/base/env.h"
#include "core/base/model.h"
#include "core/base/result.h"

namespace dustpail::app {

// The saved scan, or `state::kScanFirst` when there is none.
Result<model::ScanReport> last_scan(const Env& env);

// The project of the last scan whose path is, byte for byte, `path` (the page's record text of
// it: `text::path_from_record`); otherwise the no-scan sentence or the command's own refusal.
Result<model::Project> known_project(const Env& env, std::string_view path,
                                     std::string_view refusal = "DustPail only works in projects it found.");

// Nothing when the last scan holds, byte for byte, `path` (as record text) as a project's
// folder, one of its findings' folders or a global finding's folder; otherwise the no-scan
// sentence or the refusal.
Result<void> known_folder(const Env& env, std::string_view path, std::string_view refusal);

// Nothing when no existing part of `target` below `root` (nor the root itself) is a symbolic
// link; otherwise the sentence. A target outside the root, or one that climbs out of it with
// "..", is refused.
Result<void> no_links(std::string_view root, std::string_view target);

// The protected list and the settings' excluded folders, as their stores hold them.
std::unordered_set<std::string> protected_now(const Env& env);

}  // namespace dustpail::app
