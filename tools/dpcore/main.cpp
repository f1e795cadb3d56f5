/*
 * Runs one named operation per process. Static registrars fill a shared list before main starts;
 * main finds the entry whose name equals the first argument and calls it with one environment and
 * the remaining arguments. The operation hands back either text, which main prints with a newline
 * and status 0, or a sentence, which goes to standard error with status 1. The other functions
 * here are argument and output helpers the operations share.
 */
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/startup.h"
#include "core/scan/kept.h"
#include "tools/dpcore/ops.h"

namespace dpcore {

// The list is a function-local static, so it is built on the first call, whichever source file's
// registrar runs first. A namespace-scope vector might not exist yet at that point.
std::vector<OpInfo>& registry() {
  static std::vector<OpInfo> ops;
  return ops;
}

std::string json_text(const nlohmann::ordered_json& j) { return dustpail::json::compact(j); }

std::unexpected<std::string> usage(const std::string& op) {
  for (const auto& info : registry()) {
    if (info.name == op) return std::unexpected(fmt::format("Usage: dpcore {} {}", info.name, info.usage));
  }
  return std::unexpected(fmt::format("Usage: dpcore {}", op));
}

dustpail::Result<WithTools> with_tools(const dustpail::Env& env, const Args& a, const std::string& op) {
  WithTools out{env, a};
  if (!a.empty() && a[0] == "--tools") {
    // This check also keeps the two-element erase below within range.
    if (a.size() < 2) return usage(op);
    out.env.tool_dirs = {std::filesystem::absolute(a[1])};
    out.rest.erase(out.rest.begin(), out.rest.begin() + 2);
  }
  return out;
}

std::string name_of(const std::string& path) {
  // "/a/b//" gives "b"; a lone "/" keeps its slash in the loop and ends as an empty name.
  std::string_view s = path;
  while (s.size() > 1 && s.ends_with('/')) s.remove_suffix(1);
  const auto slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

dustpail::Result<unsigned long long> number_arg(const std::string& text) {
  // Nineteen digits at most, leading zeros included: 9999999999999999999 still fits 64 bits, so
  // stoull can't overflow.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) {
    return dustpail::fail(fmt::format("\"{}\" isn't a whole number.", text));
  }
  return std::stoull(text);
}

}  // namespace dpcore

int main(int argc, char** argv) {
  dustpail::start_up();
  auto& ops = dpcore::registry();
  if (argc < 2 || std::string(argv[1]) == "help" || std::string(argv[1]) == "--help") {
    // Registration order across source files isn't fixed, so the help is sorted by name.
    std::sort(ops.begin(), ops.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::printf("Usage: dpcore <operation> [arguments]\n\n");
    for (const auto& op : ops) std::printf("  %s %s\n", op.name.c_str(), op.usage.c_str());
    return argc < 2 ? 1 : 0;
  }
  const std::string name = argv[1];
  dpcore::Args args(argv + 2, argv + argc);
  const dustpail::Env env = dustpail::Env::from_process(dustpail::scan::fresh_readings());
  for (const auto& op : ops) {
    if (op.name != name) continue;
    try {
      auto result = op.run(env, args);
      if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
      }
      // Written by length, so the text goes out whole whatever bytes it holds.
      std::fwrite(result->data(), 1, result->size(), stdout);
      std::fputc('\n', stdout);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Something went wrong: %s\n", e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "There is no operation named \"%s\". Run dpcore help to see them.\n", name.c_str());
  return 1;
}
