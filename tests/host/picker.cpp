// The picker, the menu-bar panel and the global shortcut on a real X display: cmdhost --x11
// with a key another X client holds and real key presses, then the program itself with its
// windows. Keys are sent with XTest. Runs under xvfb-run and dbus-run-session.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "app/config.h"
#include "app/host/host.h"
#include "app/picker/picker.h"
#include "core/base/json.h"
#include "core/base/settings.h"
#include "core/base/startup.h"
#include "tests/app/cmdhost.h"
#include "tests/host/drive.h"
#include "tests/support/support.h"

namespace dustpail::host {
namespace {

namespace fs = std::filesystem;
using json::Json;
using drive::pump_until;

fs::path g_home;

// A second X client of the test's own: it sends keys and pointer moves and can hold keys.
class XClient {
 public:
  XClient() : display_(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (display_) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool open() const { return display_ != nullptr; }

  // Presses and releases `key` while `mods` are held, as a person would.
  void press(std::initializer_list<KeySym> mods, KeySym key) {
    for (KeySym m : mods) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    for (auto it = std::rbegin(mods); it != std::rend(mods); ++it) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
    }
    XSync(display_, False);
  }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  // Holds Alt+Space on the root window, as another program's shortcut would.
  void hold_alt_space() {
    XGrabKey(display_, XKeysymToKeycode(display_, XK_space), Mod1Mask, DefaultRootWindow(display_), True,
             GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }
  void let_go() {
    XUngrabKey(display_, XKeysymToKeycode(display_, XK_space), Mod1Mask, DefaultRootWindow(display_));
    XSync(display_, False);
  }

 private:
  Display* display_;
};

std::vector<std::pair<std::string, std::string>> display_env() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* v = std::getenv(name)) out.emplace_back(name, v);
  }
  return out;
}

TEST(CmdHostX11, AHeldKeyIsTurnedOffAndARealPressOpensThePicker) {
  XClient other;
  ASSERT_TRUE(other.open());
  dustpail::testing::World world;
  app::CmdHost host(world, display_env(), {"--x11"});
  other.hold_alt_space();
  const auto refused = host.call(app::request(1, "main", "settings_save", {{"patch", {{"picker_shortcut", "alt+space"}}}}));
  EXPECT_EQ(refused, app::err(1, "That key is used by another app. Pick another one in Settings. The search key is off."));
  EXPECT_EQ(host.call(app::request(2, "main", "settings_get"))["value"]["picker_shortcut"], "");

  other.let_go();
  const auto saved = host.call(app::request(3, "main", "settings_save", {{"patch", {{"picker_shortcut", "alt+space"}}}}));
  EXPECT_EQ(saved["value"]["picker_shortcut"], "alt+space");

  other.press({XK_Alt_L}, XK_space);
  EXPECT_EQ(host.take_event("picker://open"), Json::parse(R"({"event":"picker://open","payload":null,"targets":["picker"]})"));
  other.press({XK_Alt_L}, XK_space);
  // The second press hides it: the log's last operation, once the press has been handled.
  ASSERT_TRUE(pump_until([&] {
    const auto windows = host.log()["windows"];
    return !windows.empty() && windows.back() == Json::parse(R"({"label":"picker","op":"hide"})");
  }));
  const auto windows = host.log()["windows"];
  // The picker was placed on the real monitor (1600 × 1000 under this display) before showing.
  EXPECT_EQ(windows[2], Json::parse(R"({"label":"picker","op":"move","x":520,"y":193.33333333333334})"));
  host.finish();
  int opened = 0;
  for (const auto& e : host.events) opened += e["event"] == "picker://open";
  EXPECT_EQ(opened, 0) << "the second press only hid it";
}

// The program with a shortcut, its windows real.
class PickerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const Env env = Env::for_home(g_home);
    auto settings = state::load_settings(env);
    settings.picker_shortcut = "ctrl+alt+space";
    ASSERT_TRUE(state::save_settings(env, settings));
    host_ = new Host(Options{.env = env, .tray = true, .on_loaded = [](std::string_view label, WebKitWebView*) {
                               loaded_.insert(std::string(label));
                             }});
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(host_->application(), nullptr, &error)) << (error ? error->message : "");
    g_application_activate(host_->application());
    ASSERT_TRUE(pump_until([] { return loaded_.contains("main"); }));
    x_ = new XClient();
    ASSERT_TRUE(x_->open());
  }
  static void TearDownTestSuite() {
    delete x_;
    delete host_;
  }

  static GtkWidget* win(std::string_view label) {
    GtkWindow* w = host_->window(label);
    return w ? GTK_WIDGET(w) : nullptr;
  }
  static bool shown(std::string_view label) { return win(label) && gtk_widget_get_visible(win(label)); }
  static bool active(std::string_view label) { return shown(label) && gtk_window_is_active(GTK_WINDOW(win(label))); }
  static void press() { x_->press({XK_Control_L, XK_Alt_L}, XK_space); }
  // Lets every event already sent reach the program and be handled.
  static void settle() {
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
  static void shoot(std::string_view label, const std::string& name) {
    ASSERT_TRUE(pump_until([&] { return loaded_.contains(std::string(label)); }));
    drive::call(host_->view(label), "await document.fonts.ready;"
                                    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                                    "return true;");
    cairo_surface_t* surface = drive::snapshot(host_->view(label));
    ASSERT_NE(surface, nullptr);
    const fs::path shots = DUSTPAIL_SHOTS;
    fs::create_directories(shots);
    EXPECT_EQ(cairo_surface_write_to_png(surface, (shots / (name + ".png")).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }

  static inline Host* host_ = nullptr;
  static inline XClient* x_ = nullptr;
  static inline std::set<std::string> loaded_;
};

TEST_F(PickerWindow, AtStartOnlyTheMainWindowAndTheHiddenPickerExist) {
  EXPECT_NE(win(app::kMain), nullptr);
  EXPECT_NE(win(app::kPicker), nullptr) << "made when the shortcut was registered";
  EXPECT_FALSE(shown(app::kPicker));
  EXPECT_EQ(win(app::kSuggest), nullptr) << "the expander is off";
  EXPECT_EQ(win(app::kMenubar), nullptr) << "made on first use";
  for (const auto label : {app::kMain, app::kPicker}) {
    EXPECT_STREQ(gtk_window_get_role(GTK_WINDOW(win(label))), std::string(label).c_str());
  }
}

TEST_F(PickerWindow, AKeyPressOpensItTheNextHidesItAndItStaysHidden) {
  press();
  ASSERT_TRUE(pump_until([] { return active(app::kPicker); }));
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(win(app::kPicker)), &w, &h);
  EXPECT_EQ(w, 560);
  EXPECT_EQ(h, 420);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(win(app::kPicker))));
  shoot(app::kPicker, "picker-window");

  // The shortcut's own keyboard grab takes the focus from the picker first; that is no loss of
  // focus, so only the press hides it.
  press();
  ASSERT_TRUE(pump_until([] { return !shown(app::kPicker); }));
  settle();
  EXPECT_FALSE(shown(app::kPicker));
}

// No window manager runs here, as on a bare X session: a picker shown under the pointer gets a
// focus-out with detail "pointer" right after it takes the focus. That is no loss of the
// focus: a third press shows it again for good.
TEST_F(PickerWindow, AThirdPressShowsItAgainUnderThePointerAndItStays) {
  x_->move_pointer(800, 400);  // inside the picker's place on this monitor
  press();
  ASSERT_TRUE(pump_until([] { return active(app::kPicker); }));
  press();
  ASSERT_TRUE(pump_until([] { return !shown(app::kPicker); }));
  press();
  ASSERT_TRUE(pump_until([] { return shown(app::kPicker); }));
  // Every event X sent about it so far has been handled.
  settle();
  settle();
  EXPECT_TRUE(shown(app::kPicker));
  press();
  ASSERT_TRUE(pump_until([] { return !shown(app::kPicker); }));
}

TEST_F(PickerWindow, FocusMovingAwayHidesIt) {
  press();
  ASSERT_TRUE(pump_until([] { return active(app::kPicker); }));
  gtk_window_present(GTK_WINDOW(win(app::kMain)));
  EXPECT_TRUE(pump_until([] { return !shown(app::kPicker); }));
}

TEST_F(PickerWindow, ShowPanelOpensItAtThePointer) {
  GtkMenu* menu = host_->tray_menu();
  ASSERT_NE(menu, nullptr);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_NE(items, nullptr);
  GtkMenuItem* first = GTK_MENU_ITEM(items->data);
  EXPECT_STREQ(gtk_menu_item_get_label(first), "Show panel");
  g_list_free(items);

  x_->move_pointer(900, 20);
  gtk_menu_item_activate(first);
  ASSERT_TRUE(pump_until([] { return shown(app::kMenubar); }));
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(win(app::kMenubar)), &x, &y);
  EXPECT_EQ(x, 900 - 190);
  EXPECT_EQ(y, 20 + 6);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(win(app::kMenubar)), &w, &h);
  EXPECT_EQ(w, 380);
  EXPECT_EQ(h, 640);
  shoot(app::kMenubar, "menubar-window");
  // The page sees itself shown and hidden: the panel reloads what it shows each time it drops.
  const std::string seen =
      "for (let i = 0; i < 400 && document.visibilityState !== want; i++) await new Promise((r) => setTimeout(r, 5));"
      "return document.visibilityState;";
  EXPECT_EQ(drive::call(host_->view(app::kMenubar), seen, {{"want", "visible"}}), "\"visible\"");
  drive::call(host_->view(app::kMenubar),
              "window.__changes = 0; document.addEventListener('visibilitychange', () => window.__changes++); return 0;");
  // Chosen again, it hides.
  gtk_menu_item_activate(first);
  EXPECT_TRUE(pump_until([] { return !shown(app::kMenubar); }));
  EXPECT_EQ(drive::call(host_->view(app::kMenubar), seen, {{"want", "hidden"}}), "\"hidden\"");
  gtk_menu_item_activate(first);
  EXPECT_TRUE(pump_until([] { return shown(app::kMenubar); }));
  EXPECT_EQ(drive::call(host_->view(app::kMenubar), seen, {{"want", "visible"}}), "\"visible\"");
  EXPECT_EQ(drive::call(host_->view(app::kMenubar), "return window.__changes;"), "2");
  gtk_menu_item_activate(first);
  EXPECT_TRUE(pump_until([] { return !shown(app::kMenubar); }));
}

TEST_F(PickerWindow, TheSuggestionListNeverTakesTheFocus) {
  ASSERT_TRUE(app::picker::suggest_window(host_->app()));
  GtkWindow* suggest = GTK_WINDOW(win(app::kSuggest));
  ASSERT_NE(suggest, nullptr);
  EXPECT_FALSE(gtk_window_get_accept_focus(suggest));
  gtk_widget_show(GTK_WIDGET(suggest));
  shoot(app::kSuggest, "suggest-window");
  gtk_widget_hide(GTK_WIDGET(suggest));
}

TEST_F(PickerWindow, ClosingTheMainWindowHidesItAndTheProgramRunsOn) {
  GtkWindow* main = GTK_WINDOW(win(app::kMain));
  gtk_window_present(main);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(main)); }));
  gtk_window_close(main);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(main)); }));
  EXPECT_EQ(win(app::kMain), GTK_WIDGET(main)) << "hidden, not destroyed";
  // Still answering its shortcut.
  press();
  ASSERT_TRUE(pump_until([] { return shown(app::kPicker); }));
  press();
  ASSERT_TRUE(pump_until([] { return !shown(app::kPicker); }));
}

}  // namespace
}  // namespace dustpail::host

int main(int argc, char** argv) {
  dustpail::start_up();
  return dustpail::host::drive::main_in_temp_home(argc, argv,
                                                  [](const std::filesystem::path& home) { dustpail::host::g_home = home; });
}
