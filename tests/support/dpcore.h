// Runs the dpcore driver built beside the tests (DUSTPAIL_DPCORE) and reads its JSON answer.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/support.h"

namespace dustpail::testing {

// The operation's JSON output, run in the world's home and state folder; null when it exits
// otherwise than `want_exit` wants (a test failure) or with a failure it was meant to (its
// sentence then lands in `err`).
inline nlohmann::json dpcore(const World& w, const std::vector<std::string>& args, int want_exit = 0,
                             std::string* err = nullptr) {
  std::vector<std::string> argv = {DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_command(argv, std::nullopt, w.child_env());
  EXPECT_EQ(r.exit_code, want_exit) << args.front() << ": " << r.err;
  if (err) *err = r.err;
  if (r.exit_code != 0) return nullptr;
  return nlohmann::json::parse(r.out);
}

}  // namespace dustpail::testing
