// Starting the program at login, the freedesktop way: a desktop entry in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) named after the application id.
// The entry starts the program by its absolute path with no arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/env.h"
#include "core/base/result.h"

namespace dustpail::autostart {

// The entry's path, or nothing without a home folder.
std::optional<std::filesystem::path> entry_path(const Env& env, std::string_view app_id);

// True when the entry exists and isn't switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false); false when it can't be read.
bool enabled(const Env& env, std::string_view app_id);

// Writes the entry (program by absolute path, no arguments) or removes it. A program path
// that a desktop entry can't carry (not absolute, control characters) is refused.
FileResult<void> set(const Env& env, std::string_view app_id, std::string_view name, const std::filesystem::path& program,
                     bool on);

// The Exec value that starts exactly this program: quoted, with the entry's escapes.
std::optional<std::string> exec_value(const std::filesystem::path& program);

}  // namespace dustpail::autostart
