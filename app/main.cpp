// The dustpail program.
#include <cstdio>

#include "app/cli.h"

int main(int argc, char** argv) {
  const dustpail::Env env = dustpail::Env::from_process();
  if (const auto status = dustpail::cli::run(argc, argv, env)) return *status;
  std::fputs("The DustPail app isn't built yet. From Terminal: dustpail guard off, or dustpail guard status.\n", stderr);
  return 1;
}
