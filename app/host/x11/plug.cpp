// The text expander of a program on an X11 desktop, put together from the ports of this folder.
#include "app/app.h"
#include "app/expand/seam.h"
#include "app/host/main_thread.h"
#include "app/host/x11/x11.h"

#include <unistd.h>

namespace dustpail::x11 {

std::shared_ptr<expand::Expander> make_expander(app::App& app, std::shared_ptr<std::atomic<bool>> open) {
  const bool wayland = wayland_session();
  auto own = std::make_shared<OwnKeys>();
  // No AT-SPI2 focus following where no hook can run.
  auto focus = wayland ? std::make_shared<Focus>() : watch_focus();
  // The services outlive the program's state, and the expander with it.
  std::shared_ptr<const app::Clock> clock(std::shared_ptr<void>(), &app.services.clock);
  expand::Ports ports{app.env,
                      make_desktop(app.env, focus, wayland),
                      make_keyboard(own, wayland, focus),
                      make_pasteboard(),
                      make_surface(app.services.windows, app.services.screen, focus, std::move(open)),
                      std::move(clock),
                      [own, wayland] { return make_hook(own, wayland); },
                      {},
                      false,
                      {},
                      // Shown from the main loop: the typing thread doesn't wait on it.
                      [&notifier = app.services.notifier](std::string_view title, std::string_view body) {
                        host::post_main([&notifier, t = std::string(title), b = std::string(body)] {
                          (void)notifier.notify(t, b);
                        });
                      }};
  return std::make_shared<expand::Expander>(std::move(ports));
}

void plug_expander(app::App& app, std::shared_ptr<std::atomic<bool>> open) {
  // On Wayland only the apps under XWayland would show: none are listed there.
  std::function<std::vector<app::RunningApp>()> apps;
  if (!wayland_session()) apps = [] { return running_apps(getpid()); };
  app.state.set_expander(std::make_shared<expand::Seam>(make_expander(app, std::move(open)), std::move(apps)));
}

}  // namespace dustpail::x11
