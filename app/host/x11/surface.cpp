// The suggestion window for the expander's popup thread: the program's `suggest` window and the
// screen facts, reached on the main thread; the caret through AT-SPI2.
#include <future>
#include <memory>

#include "app/config.h"
#include "app/host/main_thread.h"
#include "app/jobs/events.h"
#include "app/host/x11/x11.h"

namespace dustpail::x11 {

namespace {

// How long the popup thread waits for the main thread's answer. The loop may have ended (the
// program is closing): the answer then never comes, and the popup thread must not hang on it.
constexpr auto kMainAnswer = std::chrono::milliseconds(500);

class WindowSurface final : public expand::Surface {
 public:
  WindowSurface(app::Windows& windows, app::Screen& screen, std::shared_ptr<Focus> focus,
                std::shared_ptr<std::atomic<bool>> open)
      : windows_(windows), screen_(screen), focus_(std::move(focus)), open_(std::move(open)) {}

  bool ready() override {
    return ask(false, [this] { return windows_.create(app::kSuggestWindow).has_value(); });
  }
  void hide() override {
    post([this] { windows_.hide(app::kSuggest); });
  }
  std::optional<expand::Rect> caret() override {
    if (!focus_ || !focus_->caret) return std::nullopt;
    return focus_->caret();
  }
  std::optional<expand::Point> pointer() override {
    return ask(std::optional<expand::Point>(), [this]() -> std::optional<expand::Point> {
      const auto p = screen_.pointer();
      if (!p) return std::nullopt;
      const double scale = screen_.scale();
      return expand::Point{p->x * scale, p->y * scale};
    });
  }
  std::optional<expand::Monitor> monitor_at(expand::Point p) override {
    return ask(std::optional<expand::Monitor>(), [this, p]() -> std::optional<expand::Monitor> {
      const double scale = screen_.scale() > 0 ? screen_.scale() : 1;
      const auto area = screen_.monitor_at(app::Point{p.x / scale, p.y / scale});
      if (!area) return std::nullopt;
      return expand::Monitor{{area->x * scale, area->y * scale, area->width * scale, area->height * scale}, scale};
    });
  }
  void move(double x, double y) override {
    post([this, x, y] { windows_.move(app::kSuggest, x, y); });
  }
  void resize(double width, double height) override {
    post([this, width, height] { windows_.resize(app::kSuggest, width, height); });
  }
  void emit(const expand::PopupView& view) override {
    post([this, payload = expand::to_json(view)] {
      (void)windows_.emit(app::events::kSuggestItems, payload, {std::string(app::kSuggest)});
    });
  }
  void show() override {
    post([this] { windows_.show(app::kSuggest); });
  }

 private:
  // Queues `f` on the main thread; it runs only while the windows are still there.
  void post(std::function<void()> f) {
    if (!open_->load()) return;
    host::post_main([open = open_, f = std::move(f)] {
      if (open->load()) f();
    });
  }

  // `f`'s answer from the main thread, or `otherwise` when it doesn't come in time.
  template <class T, class F>
  T ask(T otherwise, F f) {
    if (!open_->load()) return otherwise;
    auto slot = std::make_shared<std::promise<T>>();
    auto answer = slot->get_future();
    host::post_main([open = open_, slot, f = std::move(f), otherwise] {
      slot->set_value(open->load() ? f() : otherwise);
    });
    if (answer.wait_for(kMainAnswer) != std::future_status::ready) return otherwise;
    return answer.get();
  }

  app::Windows& windows_;
  app::Screen& screen_;
  std::shared_ptr<Focus> focus_;
  std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace

std::shared_ptr<expand::Surface> make_surface(app::Windows& windows, app::Screen& screen, std::shared_ptr<Focus> focus,
                                              std::shared_ptr<std::atomic<bool>> open) {
  return std::make_shared<WindowSurface>(windows, screen, std::move(focus), std::move(open));
}

}  // namespace dustpail::x11
