/*
 * Replaces this process through execv, which returns only on failure, so an error from restart
 * means the old program is still running.
 */
#include "app/update/restarter.h"

#include <unistd.h>

#include <cstdio>

namespace dustpail::app::update {

void ExecRestarter::set(std::string program, std::vector<std::string> arguments) {
  program_ = std::move(program);
  arguments_ = std::move(arguments);
}

Result<void> ExecRestarter::restart() {
  if (program_.empty()) return fail("The program's own file isn't known.");
  std::vector<char*> argv;
  for (auto& a : arguments_) argv.push_back(a.data());
  // With no arguments set, the program's path stands in as argv[0].
  if (argv.empty()) argv.push_back(program_.data());
  argv.push_back(nullptr);
  // Buffered output would be lost when execv replaces the process's memory.
  std::fflush(nullptr);
  ::execv(program_.c_str(), argv.data());
  return fail("The program couldn't start again.");
}

}  // namespace dustpail::app::update
