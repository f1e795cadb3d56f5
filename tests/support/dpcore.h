// Runs the dpcore driver from a test, in a test world's home and state folder.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/support.h"

namespace dustpail::testing {

// dpcore with the arguments; the exit code is checked against `want_exit`. Its standard
// output as JSON with the keys in the order they were written, or null when it failed (its
// standard error then goes to `err`).
nlohmann::ordered_json dpcore_ordered(const World& w, const std::vector<std::string>& args, int want_exit = 0,
                                      std::string* err = nullptr);

// The same answer, keys sorted.
nlohmann::json dpcore(const World& w, const std::vector<std::string>& args, int want_exit = 0,
                      std::string* err = nullptr);

}  // namespace dustpail::testing
