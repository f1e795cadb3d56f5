// Shared guards of the commands that change things: the native confirmation, the wording of
// file errors, the scanned-projects check, the no-links check on the way to a written file,
// and the set of folders that must not be cleaned now.
//
// All functions are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/base/env.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// Asks the person; true only for the confirm button. Blocks the calling thread until the
// dialog is answered (from any thread: the dialog itself runs where the UI lives).
bool confirm_native(App& app, const std::string& title, const std::string& message, const std::string& button);

// The path of a project of the last scan, byte for byte as given.
Result<std::string> known_project(const Env& env, std::string_view path);

// Nothing when no existing part of `target` below `root` (nor the root itself) is a symbolic
// link; otherwise the sentence. A target outside the root, or one that climbs out of it with
// "..", is refused.
Result<void> no_links(std::string_view root, std::string_view target);

// The protected list and the settings' excluded folders, as their stores hold them.
std::unordered_set<std::string> protected_now(const Env& env);

}  // namespace dustpail::app
