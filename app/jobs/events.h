// The names of the events the desktop layer sends to its pages, in one place.
//
// A job of kind K sends "K://progress" while it runs and ends with exactly one "K://done" or
// "K://error". A job that asks the person first (a preview's run) sends "K://confirmed" once
// they said yes, before anything else. The other events are the app's own. The interface
// names the same events in ui/src/bridge/index.ts, its only place that does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dustpail::app {

enum class JobKind : std::uint8_t { scan, clean, undo, caches, leaks };

constexpr std::string_view kind_name(JobKind kind) {
  switch (kind) {
    case JobKind::scan: return "scan";
    case JobKind::clean: return "clean";
    case JobKind::undo: return "undo";
    case JobKind::caches: return "caches";
    case JobKind::leaks: return "leaks";
  }
  return "job";
}

namespace events {

inline constexpr std::string_view kProgress = "progress";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kConfirmed = "confirmed";
// "caches://started": the cache clearing begins one of its jobs (payload: the cleaner's id).
inline constexpr std::string_view kStarted = "started";

// "app://room": the main window is asked to show a room (payload: the room's name).
inline constexpr std::string_view kRoom = "app://room";
// Sent to every window with the pending update whenever the update loop finds one.
inline constexpr std::string_view kUpdateAvailable = "update://available";
// "picker://open": the picker window was shown (payload: null).
inline constexpr std::string_view kPickerOpen = "picker://open";
// "suggest://items": the suggestion list's rows and selection (payload: expand::PopupView).
inline constexpr std::string_view kSuggestItems = "suggest://items";

// "{kind}://{suffix}".
inline std::string of_job(JobKind kind, std::string_view suffix) {
  std::string out(kind_name(kind));
  out += "://";
  out += suffix;
  return out;
}

}  // namespace events
}  // namespace dustpail::app
