// Small text helpers of the command bodies' questions and answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/util.h"

namespace dustpail::app {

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
