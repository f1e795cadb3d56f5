// The text expander as the command layer sees it. Every default does nothing, so the shared
// state can hold one before the expander exists; the expander overrides what it serves.
#pragma once

namespace dustpail::app {

class Expander {
 public:
  virtual ~Expander() = default;
  // Reads the snippet library again for matching; called after every change of the library.
  virtual void reload() {}
};

}  // namespace dustpail::app
