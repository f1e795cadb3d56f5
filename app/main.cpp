// The dustpail program.
#include "app/cli.h"
#include "app/host/host.h"
#include "core/base/startup.h"
#include "core/scan/kept.h"

int main(int argc, char** argv) {
  dustpail::start_up();
  // Terminal words (`dustpail guard off`, …) answer without opening a window.
  const auto env = dustpail::Env::from_process(dustpail::scan::fresh_readings());
  if (const auto status = dustpail::cli::run(argc, argv, env)) return *status;
  return dustpail::host::run(argc, argv);
}
