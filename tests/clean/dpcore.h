// Runs the dpcore driver built with the tests and reads its JSON answer.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace dustpail::testing {

// The answer with its keys in the order they were written; null when the exit status is not
// `want_exit`'s success. A failing run's error text goes to `err`.
inline nlohmann::ordered_json dpcore_ordered(const std::vector<std::string>& args, int want_exit = 0,
                                             std::string* err = nullptr) {
  std::vector<std::string> argv = {DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_command(argv);
  EXPECT_EQ(r.exit_code, want_exit) << args.front() << ": " << r.err;
  if (err) *err = r.err;
  if (r.exit_code != 0) return nullptr;
  return nlohmann::ordered_json::parse(r.out);
}

// The same answer, keys sorted.
inline nlohmann::json dpcore(const std::vector<std::string>& args, int want_exit = 0, std::string* err = nullptr) {
  return nlohmann::json::parse(dpcore_ordered(args, want_exit, err).dump());
}

}  // namespace dustpail::testing
