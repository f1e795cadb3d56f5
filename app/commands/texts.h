// Small text helpers of the command bodies' questions and answers, and the sentences more
// than one command answers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/util.h"
#include "core/platform/words.h"

namespace dustpail::app {

// The answers of a "no" to a question.
inline constexpr std::string_view kCancelledNothingChanged = "Cancelled. Nothing changed.";
inline constexpr std::string_view kCancelledNothingRun = "Cancelled. Nothing was run.";
inline constexpr std::string_view kCancelledNothingWritten = "Cancelled. Nothing was written.";

inline constexpr std::string_view kNoHomeFolder = "No home folder.";
// "Couldn't open System Settings.", with the settings program this system has.
inline std::string no_settings_app() {
  return "Couldn't open " + platform::words().settings_app + ".";
}
// The button of the questions that take folders off the Never clean list.
inline constexpr std::string_view kRemoveFromList = "Remove from the list";

// The first `limit` names of a list, made printable, and how many more there are.
struct FirstNames {
  std::vector<std::string> shown;
  std::size_t more = 0;
};

template <class Names>
FirstNames first_names(const Names& names, std::size_t limit) {
  FirstNames out;
  for (const auto& name : names) {
    if (out.shown.size() < limit) {
      out.shown.push_back(util::printable(name));
    } else {
      ++out.more;
    }
  }
  return out;
}

}  // namespace dustpail::app
