// The picker, opened from anywhere with a global shortcut, and the hidden suggestion window:
// their windows, the shortcut, and the operations behind the picker's commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {
struct App;
}

namespace dustpail::app::picker {

inline constexpr std::string_view kKeyTaken = "That key is used by another app. Pick another one in Settings.";

// The keys of a `picker_shortcut` setting text in GTK's accelerator notation; nothing for
// any other text, the empty one included.
std::optional<std::string_view> shortcut_keys(std::string_view setting);

// Registers the shortcut from the settings; a key that can't be had is only left off.
void install(App& app);

// Makes the registered shortcut match the setting. An unchanged setting changes nothing.
Result<void> register_shortcut(App& app);

// The windows, made hidden on first need.
Result<void> picker_window(App& app);
Result<void> suggest_window(App& app);

// Hides the picker when it is shown; otherwise notes where the focus was, shows the picker
// over the monitor under the pointer, focuses it and sends it "picker://open".
void toggle(App& app);

// Commands of the picker window.
Result<void> picker_close(App& app);
Result<json::Json> picker_prefix(App& app);

// What `picker_insert` did: {how: "typed", text: null} or {how: "copy", text}.
struct Inserted {
  std::string how;
  std::optional<std::string> text;
};
json::Json to_json(const Inserted& inserted);

// Types a snippet (kind "snippet", value its trigger) or an emoji (kind "emoji") into the app
// that had the focus when the picker opened, or hands the text back for the clipboard.
Result<Inserted> picker_insert(App& app, std::string kind, std::string value);

}  // namespace dustpail::app::picker
