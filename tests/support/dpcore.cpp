#include "tests/support/dpcore.h"

#include <gtest/gtest.h>

namespace dustpail::testing {

nlohmann::ordered_json dpcore_ordered(const World& w, const std::vector<std::string>& args, int want_exit,
                                      std::string* err) {
  std::vector<std::string> argv = {DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_command(argv, std::nullopt, w.child_env());
  EXPECT_EQ(r.exit_code, want_exit) << args.front() << ": " << r.err;
  if (err) *err = r.err;
  if (r.exit_code != 0) return nullptr;
  return nlohmann::ordered_json::parse(r.out);
}

nlohmann::json dpcore(const World& w, const std::vector<std::string>& args, int want_exit, std::string* err) {
  return nlohmann::json::parse(dpcore_ordered(w, args, want_exit, err).dump());
}

}  // namespace dustpail::testing
