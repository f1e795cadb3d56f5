// The expander's main-thread port over the GTK main loop.
#include "app/host/main_thread.h"
#include "app/host/x11/x11.h"

namespace dustpail::x11 {

namespace {

class GtkMainThread final : public expand::MainThread {
 public:
  bool post(std::function<void()> f) override {
    host::post_main(std::move(f));
    return true;
  }
};

}  // namespace

std::shared_ptr<expand::MainThread> make_main_thread() { return std::make_shared<GtkMainThread>(); }

}  // namespace dustpail::x11
