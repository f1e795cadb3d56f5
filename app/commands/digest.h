// The weekly digest: one notification that sums up the week (time with AI agents, space in
// dead projects, keys in git), and the Accessibility settings button's command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace dustpail::app {

struct App;

inline constexpr std::string_view kNothingToTell = "Nothing to tell you yet: scan your projects first.";
// The sentence when the desktop didn't show a notification.
std::string notification_refused();

// What the digest is made of. The scan and the leak report are absent when they can't be read.
struct DigestFacts {
  std::uint32_t active_minutes = 0;
  std::string verdict;
  std::optional<std::uint64_t> dead_bytes;
  struct Keys {
    std::uint64_t public_projects = 0;  // projects whose repository is public
    std::uint64_t high_projects = 0;    // projects with at least one high-severity key
  };
  std::optional<Keys> keys;
};

struct DigestNote {
  std::string title;
  std::string body;
};

// The notification's texts, or the "nothing to tell" sentence.
Result<DigestNote> digest_note(const DigestFacts& facts);

// Gathers the facts (the cached AI week, the scan cache, the leak report) and shows the
// digest. The sentences above when there is nothing to say or the desktop refused it.
Result<void> show_digest(App& app);

// The digest at once, whatever the day and the setting; no marker is written.
Result<void> digest_now(App& app);

// There is no Accessibility pane to open on this desktop (the X11 session is what lets an app
// read keys and type), so this answers its sentence and opens nothing.
Result<void> open_accessibility_settings(App& app);

}  // namespace dustpail::app
