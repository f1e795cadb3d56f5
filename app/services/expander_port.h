// What the rest of the desktop layer asks of the text expander. Every function has a safe
// default, so until an expander is plugged in nothing is watched, trusted or typed. Safe for
// concurrent use by every implementation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/agents/matcher.h"
#include "core/base/result.h"
#include "core/base/time.h"

namespace dustpail::app {

// An app with a window on the screen, as a skip list names it: the name its windows go by (on
// X11 their class, "XTerm") and its executable's file name.
struct RunningApp {
  std::string name;
  std::string exe;
};

class TextExpanderPort {
 public:
  virtual ~TextExpanderPort() = default;

  // Starts the suggestion list's thread; later calls do nothing.
  virtual void init() {}
  // Starts the keyboard hook unless it runs and waits until it listens; the sentence of a
  // start that failed.
  virtual Result<void> start() { return fail("DustPail needs Accessibility permission first."); }
  // Stops the keyboard hook if it runs.
  virtual void stop() {}
  // Whether the keyboard hook runs.
  virtual bool running() { return false; }

  // Loads the matcher again from the snippet library.
  virtual void reload() {}

  // One of the program's own windows gained (true) or lost (false) the focus.
  virtual void set_own_window(bool) {}
  // Forgets what was typed so far and closes the suggestions.
  virtual void reset() {}

  // Whether the program may watch keys and type into other apps.
  virtual bool trusted() { return false; }
  // The process that has the keyboard focus, when it can be told.
  virtual std::optional<int> focused_pid() { return std::nullopt; }
  // Whether the picker may type into that process.
  virtual bool can_type_into(std::optional<int>) { return false; }
  // A snippet's text with its placeholders filled, the text after the caret's place joined on;
  // the date and time placeholders say `now` (the caller's Env clock, so a test clock reaches it).
  virtual std::string filled_text(const std::string& text, time::Timestamp now) {
    auto filled = snippets::fill(text, std::nullopt, time::local(now));
    return filled.before + filled.after;
  }
  // Types the text into that process; answers whether it did.
  virtual bool type_into(std::optional<int>, const std::string&, bool) { return false; }
  // The other apps with a window on the screen now, each once, by name; none where they can't
  // be listed.
  virtual std::vector<RunningApp> running_apps() { return {}; }
};

}  // namespace dustpail::app
