// The text expander as the rest of the desktop layer sees it (`app::TextExpanderPort`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/expand/expander.h"
#include "app/services/expander_port.h"

namespace dustpail::expand {

// Passes calls straight to one shared expander and translates only where the two sides differ: an
// unknown process is an empty optional here and 0 in the expander.
class Seam final : public app::TextExpanderPort {
 public:
  // `apps` lists the apps with a window on this desktop.
  explicit Seam(std::shared_ptr<expand::Expander> expander, std::function<std::vector<app::RunningApp>()> apps = {})
      : expander_(std::move(expander)), apps_(std::move(apps)) {}

  void init() override { expander_->init(); }
  Result<void> start() override { return expander_->start(); }
  void stop() override { expander_->stop(); }
  bool running() override { return expander_->running(); }
  void reload() override { expander_->reload(); }
  void set_own_window(bool focused) override { expander_->set_own_window(focused); }
  void reset() override { expander_->reset(); }
  bool trusted() override { return expander_->trusted(); }
  std::optional<int> focused_pid() override;
  // An empty `pid` goes on as 0, which the expander's ports use for an unknown process.
  bool can_type_into(std::optional<int> pid) override { return expander_->can_type_into(pid.value_or(0)); }
  std::string filled_text(const std::string& text, time::Timestamp now) override {
    return expander_->filled_text(text, now);
  }
  bool type_into(std::optional<int> pid, const std::string& text, bool fill) override {
    return expander_->type_into(pid.value_or(0), text, fill);
  }

  // Without a callback, the constructor's default, the list is empty; calling an empty
  // std::function would throw.
  std::vector<app::RunningApp> running_apps() override { return apps_ ? apps_() : std::vector<app::RunningApp>{}; }

  // The reference is to this object's own pointer, so copy it to keep the expander beyond the
  // seam's life.
  const std::shared_ptr<expand::Expander>& expander() const { return expander_; }

 private:
  // Must not be null: the forwarding methods dereference it unchecked.
  std::shared_ptr<expand::Expander> expander_;
  std::function<std::vector<app::RunningApp>()> apps_;
};

}  // namespace dustpail::expand
