// The dustpail program.
#include "app/cli.h"
#include "app/host/host.h"
#include "core/base/startup.h"

int main(int argc, char** argv) {
  dustpail::start_up();
  // Terminal words (`dustpail guard off`, …) answer without opening a window.
  if (const auto status = dustpail::cli::run(argc, argv, dustpail::Env::from_process())) return *status;
  return dustpail::host::run(argc, argv);
}
