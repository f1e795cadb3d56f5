// The real restart: the program file started again in place of this process with the
// arguments it was started with.
#pragma once

#include <string>
#include <vector>

#include "app/services/services.h"

namespace dustpail::app::update {

class ExecRestarter final : public Restarter {
 public:
  // The program file to start and the arguments to hand it (argv[0] included).
  void set(std::string program, std::vector<std::string> arguments);
  Result<void> restart() override;

 private:
  std::string program_;
  std::vector<std::string> arguments_;
};

}  // namespace dustpail::app::update
