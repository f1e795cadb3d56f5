/*
 * Recognises the guard words on the command line and turns their outcome into an exit status: 0
 * for success, 1 when the guard couldn't be turned off, 2 for wrong usage. Answers go to standard
 * output, errors and usage to standard error.
 */
#include "app/cli.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/safety/guard.h"

namespace dustpail::cli {

namespace {

constexpr std::string_view kGuardUsage = "Usage: dustpail guard off|status";

void print_line(std::FILE* to, std::string_view text) {
  // Written by length, because a string_view need not end in a null character.
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

int guard_command(const Env& env, std::string_view word) {
  if (word == "off") {
    const auto off = guard::turn_off(env);
    if (!off) {
      print_line(stderr, off.error());
      return 1;
    }
    print_line(stdout, "Leak guard is off.");
    return 0;
  }
  if (word == "status") {
    print_line(stdout, json::compact(guard::to_json(guard::status(env))));
    return 0;
  }
  print_line(stderr, kGuardUsage);
  return 2;
}

}  // namespace

std::optional<int> run(int argc, char** argv, const Env& env) {
  if (argc < 2 || std::string_view(argv[1]) != "guard") return std::nullopt;
  // The first word is already ours here, so a wrong count is a usage error and doesn't fall
  // through to the desktop app.
  if (argc != 3) {
    print_line(stderr, kGuardUsage);
    return 2;
  }
  return guard_command(env, argv[2]);
}

}  // namespace dustpail::cli
