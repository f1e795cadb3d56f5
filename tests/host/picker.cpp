// The picker, the menu-bar panel, the global shortcut and the suggestion list on a real X
// display: cmdhost --x11 with a key another X client holds and real key presses, then the
// program itself with its windows, typing into another program's window. Keys are sent with
// XTest. Runs under xvfb-run and dbus-run-session, with no window manager, or with the one
// named by --wm=NAME (openbox).
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/config.h"
#include "app/expand/expander.h"
#include "app/host/host.h"
#include "app/host/x11/x11.h"
#include "app/jobs/events.h"
#include "app/picker/picker.h"
#include "core/agents/snippets.h"
#include "core/base/json.h"
#include "core/base/settings.h"
#include "core/base/startup.h"
#include "core/scan/kept.h"
#include "tests/app/cmdhost.h"
#include "tests/app/expand_fakes.h"
#include "tests/host/drive.h"
#include "tests/support/support.h"
#include "tests/host/person.h"

namespace dustpail::host {
namespace {

namespace fs = std::filesystem;
using json::Json;
using drive::pump_until;

fs::path g_home;
// The window manager the tests run beside ("openbox"), or empty for none.
std::string g_wm;
std::unique_ptr<person::WindowManager> g_wm_running;

// A name for what the tests run beside, in the pictures' names.
std::string desktop_name() { return g_wm.empty() ? "no-wm" : g_wm; }

// A second X client of the test's own: it sends keys and pointer moves and can hold keys.
class XClient {
 public:
  XClient() : display_(XOpenDisplay(nullptr)) {
    if (display_) read_person_keys(display_);
  }
  ~XClient() {
    if (display_) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool open() const { return display_ != nullptr; }

  // Presses and releases `key` while `mods` are held, as a person would.
  void press(std::initializer_list<KeySym> mods, KeySym key) {
    for (KeySym m : mods) XTestFakeKeyEvent(display_, person_key(display_, m), True, CurrentTime);
    XTestFakeKeyEvent(display_, person_key(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, person_key(display_, key), False, CurrentTime);
    for (auto it = std::rbegin(mods); it != std::rend(mods); ++it) {
      XTestFakeKeyEvent(display_, person_key(display_, *it), False, CurrentTime);
    }
    XSync(display_, False);
  }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  // Holds Alt+Space on the root window, as another program's shortcut would.
  void hold_alt_space() {
    XGrabKey(display_, person_key(display_, XK_space), Mod1Mask, DefaultRootWindow(display_), True,
             GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }
  void let_go() {
    XUngrabKey(display_, person_key(display_, XK_space), Mod1Mask, DefaultRootWindow(display_));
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
    const Env env = Env::for_home(g_home, scan::fresh_readings());
    auto settings = state::load_settings(env);
    settings.picker_shortcut = "ctrl+alt+space";
    settings.snippet_suggest = true;
    ASSERT_TRUE(state::save_settings(env, settings));
    snippets::Library library;
    const std::pair<const char*, const char*> rows[] = {
        {";hi", "hello"}, {";scope", "Scope it."}, {";scan", "Scan it."}, {";score", "Score it."}};
    for (const auto& [trigger, text] : rows) {
      library.snippets.push_back({trigger, text, snippets::Kind::Prompt, 0, std::nullopt});
    }
    ASSERT_TRUE(snippets::save(env, library));
    host_ = new Host(Options{.env = env, .tray = true, .expander = true,
                             .on_loaded = [](std::string_view label, WebKitWebView*) {
                               loaded_.insert(std::string(label));
                             }});
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(host_->application(), nullptr, &error)) << (error ? error->message : "");
    g_application_activate(host_->application());
    ASSERT_TRUE(pump_until([] { return loaded_.contains("main"); }));
    x_ = new XClient();
    ASSERT_TRUE(x_->open());
    desk_ = new person::Desk();
    ASSERT_TRUE(desk_->ok()) << "No \"Xvfb keyboard\" device";
  }
  // Beside a window manager, a test ends once the manager has handed on the focus of a window
  // the test closed (its entry window): it falls back to the main window where that is shown. A
  // shortcut pressed before the manager got to the closing showed the picker, and the manager
  // then gave the main window the focus the picker had just been given (the picker hid).
  void TearDown() override {
    if (g_wm.empty() || !shown(app::kMain)) return;
    EXPECT_TRUE(pump_until([] { return desk_->focus_in(xid(app::kMain)); }))
        << "waited for the window manager to give the main window the focus; it is on " << desk_->focus();
  }
  static void TearDownTestSuite() {
    delete desk_;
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

  // The X window of one of the program's windows.
  static Window xid(std::string_view label) { return gdk_x11_window_get_xid(gtk_widget_get_window(win(label))); }

  // Runs `body` in the window's page until it answers true; false when it never does (20 s).
  static bool page_holds(std::string_view label, const std::string& body) {
    const std::string until = "for (let i = 0; i < 2000; i++) { if (await (async () => {" + body +
                              "})()) return true; await new Promise((r) => setTimeout(r, 10)); } return false;";
    return drive::call(host_->view(label), until) == "true";
  }
  // An expander whose suggestion list is the program's own list window, while `open`; its other
  // ports are `fakes`.
  static std::unique_ptr<expand::Expander> list_through_window(expand::testing::Fakes& fakes,
                                                               std::shared_ptr<std::atomic<bool>> open) {
    expand::Ports ports = fakes.ports(host_->app().env);
    ports.surface =
        x11::make_surface(host_->app().services.windows, host_->app().services.screen, nullptr, std::move(open));
    auto list = std::make_unique<expand::Expander>(std::move(ports));
    list->init();
    list->reload();
    return list;
  }
  // The list's page takes its rows once its script listens for them, a moment after it loaded.
  static bool list_page_listens() {
    return pump_until([] {
      const expand::PopupView warm{"show", {{"warm", ""}}, 0};
      (void)host_->app().services.windows.emit(app::events::kSuggestItems, expand::to_json(warm),
                                               {std::string(app::kSuggest)});
      return drive::call(host_->view(app::kSuggest), "await new Promise((r) => setTimeout(r, 20));"
                                                     "return document.querySelectorAll('.suggest-row').length === 1;") ==
             "true";
    });
  }
  // What the picker's page shows: its field's text, the focused element, the rows' titles and
  // its note.
  static std::string picker_shows() {
    return drive::call(host_->view(app::kPicker),
                       "const i = document.querySelector('input'); const n = document.querySelector('.picker-note');"
                       "return {query: i && i.value, focused: document.activeElement && document.activeElement.tagName,"
                       " titles: [...document.querySelectorAll('.picker-title')].map((t) => t.textContent),"
                       " note: n && n.textContent};");
  }
  // Waits until the page has drawn what it holds, fonts included.
  static void painted(std::string_view label) {
    WebKitWebView* view = host_->view(label);
    const std::string painted = drive::call(view, "await document.fonts.ready;"
                                                  "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                                                  "return true;");
    if (painted != "true") {
      GdkWindow* top = gtk_widget_get_window(win(label));
      const GdkWindowState state = top ? gdk_window_get_state(top) : GdkWindowState{};
      ADD_FAILURE() << "waited for the " << label << "'s page to draw two frames; it answered [" << painted
                    << "]; the page says "
                    << drive::eval(view, "JSON.stringify({visibility: document.visibilityState,"
                                         " focus: document.hasFocus()})")
                    << "; its window is " << (shown(label) ? "shown" : "hidden")
                    << (active(label) ? ", active" : "") << ", view mapped " << gtk_widget_get_mapped(GTK_WIDGET(view))
                    << ", X window " << (top && gdk_window_is_viewable(top) ? "viewable" : "not viewable")
                    << ", state " << static_cast<unsigned>(state);
    }
    settle();
  }
  // What the screen shows of the window, saved as build/ui-shots/NAME-<desktop>.png for a person
  // to look at; the caller unrefs it.
  static GdkPixbuf* look_at(std::string_view label, const std::string& name) {
    const auto box = desk_->box(xid(label));
    if (!box) return nullptr;
    GdkPixbuf* seen = person::screen_part(box->x, box->y, box->width, box->height);
    if (seen) {
      const fs::path shots = DUSTPAIL_SHOTS;
      fs::create_directories(shots);
      const std::string file = (shots / (name + "-" + desktop_name() + ".png")).string();
      EXPECT_TRUE(gdk_pixbuf_save(seen, file.c_str(), "png", nullptr, nullptr)) << file;
    }
    return seen;
  }

  static inline Host* host_ = nullptr;
  static inline XClient* x_ = nullptr;
  static inline person::Desk* desk_ = nullptr;
  static inline std::set<std::string> loaded_;
};

TEST_F(PickerWindow, AtStartOnlyTheMainWindowShows) {
  EXPECT_NE(win(app::kMain), nullptr);
  EXPECT_NE(win(app::kPicker), nullptr) << "made when the shortcut was registered";
  EXPECT_FALSE(shown(app::kPicker));
  EXPECT_EQ(win(app::kSuggest), nullptr) << "the expander is off";
  EXPECT_FALSE(shown(app::kMenubar)) << "made ahead of its first use, hidden";
  for (const auto label : {app::kMain, app::kPicker}) {
    EXPECT_STREQ(gtk_window_get_role(GTK_WINDOW(win(label))), std::string(label).c_str());
  }
}

// Nobody has asked for the tray's panel yet, and its page has loaded while the program was idle
// after its start: its first showing shows the page at once, not an empty window while the page
// loads.
TEST_F(PickerWindow, ThePanelsPageHasLoadedBeforeItsFirstShowing) {
  ASSERT_TRUE(pump_until([] { return loaded_.contains(std::string(app::kMenubar)); }))
      << "the panel's page didn't load before it was asked for";
  EXPECT_FALSE(shown(app::kMenubar));
  const std::string drawn = "return document.querySelector('.panel-card.menubar .mb-head') !== null;";
  EXPECT_TRUE(page_holds(app::kMenubar, drawn)) << "the panel's page didn't make its card while hidden";

  GtkMenu* menu = host_->tray_menu();
  ASSERT_NE(menu, nullptr);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_NE(items, nullptr);
  GtkMenuItem* first = GTK_MENU_ITEM(items->data);
  g_list_free(items);
  gtk_menu_item_activate(first);
  ASSERT_TRUE(pump_until([] { return shown(app::kMenubar); }));
  // Its page, as it was when it showed: no load began for the showing.
  EXPECT_FALSE(webkit_web_view_is_loading(host_->view(app::kMenubar)));
  EXPECT_EQ(drive::call(host_->view(app::kMenubar), drawn), "true");
  gtk_menu_item_activate(first);
  EXPECT_TRUE(pump_until([] { return !shown(app::kMenubar); }));
}

// A person in another app presses the shortcut, types a few letters and Return, twenty times in
// a row: each time the picker gets the keys, only the picker hides, and the snippet lands in
// the app the person was in.
TEST_F(PickerWindow, TwentyChoicesInARowAreTypedWhereThePersonWas) {
  person::EntryWindow entry;
  ASSERT_EQ(entry.line(), std::optional<std::string>("ready"));
  host_->app().services.windows.show_main();
  // The request reaches the X server (and a window manager) before any click below.
  settle();
  ASSERT_TRUE(pump_until([] { return active(app::kMain); }));
  // The pointer rests on the picker's field, over the main window: a row under it would be
  // chosen, and the main window gets the pointer's focus whenever nobody has the focus.
  desk_->move_pointer(700, 220);
  ASSERT_TRUE(pump_until([] { return loaded_.contains(std::string(app::kPicker)); }));
  std::string want;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Window target = desk_->click_into(entry.pid());
    ASSERT_NE(target, None) << "the entry window isn't shown";
    ASSERT_TRUE(pump_until([&] { return desk_->focus_in(target) && !active(app::kMain) && !active(app::kPicker); }))
        << "waited for the entry window to have the focus; focus on " << desk_->focus() << " entry " << target
        << " main active " << active(app::kMain) << " picker active " << active(app::kPicker);
    desk_->press({XK_Control_L, XK_Alt_L}, XK_space);
    ASSERT_TRUE(pump_until([] { return shown(app::kPicker) && desk_->focus_in(xid(app::kPicker)); }))
        << "waited for the picker to have the keyboard focus; the focus is on " << desk_->focus();
    ASSERT_TRUE(page_holds(app::kPicker, "const i = document.querySelector('input');"
                                         "return i && document.hasFocus() && document.activeElement === i && i.value === '' &&"
                                         " document.querySelector('.picker-row') !== null;"))
        << "waited for the picker's field to be empty and focused; it shows " << picker_shows();
    desk_->type("hi");
    ASSERT_TRUE(page_holds(app::kPicker, "const t = document.querySelector('.picker-title');"
                                         "return document.querySelector('input').value === 'hi' && t &&"
                                         " t.textContent === ';hi';"))
        << "waited for the picker to show what was typed; it shows " << picker_shows() << ", the entry holds ["
        << entry.text() << "]";
    desk_->press({}, XK_Return);
    want += "hello";
    std::string text;
    ASSERT_TRUE(pump_until([&] { return (text = entry.text()) == want; }))
        << "waited for the entry to hold [" << want << "]; it holds [" << text << "]; the focus is on "
        << desk_->focus() << " (the entry is " << target << ", the main window " << xid(app::kMain)
        << "); the picker is " << (shown(app::kPicker) ? "shown: " + picker_shows() : std::string("hidden"));
    // The picker hides once the focus it gave back has left it: that event may be read after
    // the entry got the text.
    EXPECT_TRUE(pump_until([] { return !shown(app::kPicker); })) << "the picker stays shown after its choice";
    EXPECT_TRUE(shown(app::kMain)) << "the main window stays";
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

// The person closes the picker with its shortcut and opens it again while the program is busy:
// it reads both presses only after both were made, and the notices of the closing after it
// showed the picker again. The picker stays.
TEST_F(PickerWindow, ClosedAndOpenedAgainWhileTheProgramWasBusyItStays) {
  const auto picker_has_the_keys = [] { return active(app::kPicker) && desk_->focus_in(xid(app::kPicker)); };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    desk_->press({XK_Control_L, XK_Alt_L}, XK_space);
    ASSERT_TRUE(pump_until(picker_has_the_keys)) << "waited for the picker to have the focus; it is on " << desk_->focus();
    desk_->press({XK_Control_L, XK_Alt_L}, XK_space);
    desk_->press({XK_Control_L, XK_Alt_L}, XK_space);
    ASSERT_TRUE(pump_until(picker_has_the_keys))
        << "waited for the picker to have the focus again; it is " << (shown(app::kPicker) ? "shown" : "hidden")
        << " and the focus is on " << desk_->focus();
    settle();
    EXPECT_TRUE(shown(app::kPicker));
    desk_->press({XK_Control_L, XK_Alt_L}, XK_space);
    ASSERT_TRUE(pump_until([] { return !shown(app::kPicker); }));
  }
}

// A person closes the picker with its own shortcut and opens it again: the first key typed then
// is in its field. The page is busy for a moment whenever a key goes down, as a loaded machine
// makes it, so its answers to the shortcut's modifiers come after the picker has hidden.
TEST_F(PickerWindow, AfterItsShortcutClosedItTheFirstKeyTypedIsThere) {
  person::EntryWindow entry;
  ASSERT_EQ(entry.line(), std::optional<std::string>("ready"));
  ASSERT_TRUE(pump_until([] { return loaded_.contains(std::string(app::kPicker)); }));
  ASSERT_EQ(drive::call(host_->view(app::kPicker),
                        "window.addEventListener('keydown', () => {"
                        "  const until = performance.now() + 300; while (performance.now() < until) {}"
                        "}, true); return true;"),
            "true");
  const Window target = desk_->click_into(entry.pid());
  ASSERT_NE(target, None) << "the entry window isn't shown";
  ASSERT_TRUE(pump_until([&] { return desk_->focus_in(target); })) << "waited for the entry window to have the focus";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    desk_->press({XK_Control_L, XK_Alt_L}, XK_space);
    ASSERT_TRUE(pump_until([] { return shown(app::kPicker) && desk_->focus_in(xid(app::kPicker)); }))
        << "waited for the picker to have the keyboard focus; the focus is on " << desk_->focus();
    ASSERT_TRUE(page_holds(app::kPicker, "const i = document.querySelector('input');"
                                         "return i && document.hasFocus() && document.activeElement === i && i.value === '';"))
        << "waited for the picker's field to be empty and focused; it shows " << picker_shows();
    desk_->type("hi");
    ASSERT_TRUE(page_holds(app::kPicker, "return document.querySelector('input').value === 'hi';"))
        << "waited for the picker's field to hold what was typed; it shows " << picker_shows();
    desk_->press({XK_Control_L, XK_Alt_L}, XK_space);
    ASSERT_TRUE(pump_until([&] { return !shown(app::kPicker) && desk_->focus_in(target); }))
        << "waited for the picker to hide and the entry to have the focus again; the focus is on " << desk_->focus();
    // The page has answered every key it was sent: the engine sends it one key at a time, and
    // each script runs after the key sent before it.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(drive::call(host_->view(app::kPicker), "return true;"), "true");
  }
  EXPECT_EQ(entry.text(), "") << "the picker's keys stayed in the picker";
}

// While the picker gives the focus back to the app it was opened over, the program's window
// thread goes on with its work: whatever comes meanwhile is done before the picker is gone.
TEST_F(PickerWindow, HidingLeavesTheWindowThreadFree) {
  person::EntryWindow entry;
  ASSERT_EQ(entry.line(), std::optional<std::string>("ready"));
  const Window target = desk_->click_into(entry.pid());
  ASSERT_NE(target, None) << "the entry window isn't shown";
  ASSERT_TRUE(pump_until([&] { return desk_->focus_in(target); })) << "waited for the entry window to have the focus";
  desk_->press({XK_Control_L, XK_Alt_L}, XK_space);
  ASSERT_TRUE(pump_until([] { return shown(app::kPicker) && desk_->focus_in(xid(app::kPicker)); }))
      << "waited for the picker to have the keyboard focus; the focus is on " << desk_->focus();
  settle();
  // Work for the window thread, queued before the hiding and first in line after it.
  static std::optional<bool> shown_when_done;
  shown_when_done.reset();
  g_idle_add_full(
      G_PRIORITY_HIGH, [](gpointer) -> gboolean {
        shown_when_done = shown(app::kPicker);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  host_->app().services.windows.hide(app::kPicker);
  ASSERT_TRUE(pump_until([&] { return !shown(app::kPicker) && desk_->focus_in(target); }))
      << "waited for the picker to hide and the entry to have the focus again; the focus is on " << desk_->focus();
  ASSERT_TRUE(pump_until([] { return shown_when_done.has_value(); }));
  EXPECT_TRUE(*shown_when_done) << "the window thread waited for the focus to move";
}

TEST_F(PickerWindow, FocusMovingAwayHidesIt) {
  press();
  ASSERT_TRUE(pump_until([] { return active(app::kPicker); }))
      << "waited for the picker to have the focus; it is " << (shown(app::kPicker) ? "shown" : "hidden")
      << ", the focus is on " << desk_->focus() << " (the picker is " << xid(app::kPicker) << ", the main window "
      << xid(app::kMain) << ", shown " << shown(app::kMain) << ")";
  host_->app().services.windows.show_main();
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
  // A window manager places it once it has taken it on.
  int x = 0, y = 0;
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_position(GTK_WINDOW(win(app::kMenubar)), &x, &y);
    return x == 900 - 190 && y == 20 + 6;
  })) << "waited for the panel at " << 900 - 190 << "," << 20 + 6 << "; it is at " << x << "," << y;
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
  ASSERT_TRUE(pump_until([] { return active(app::kPicker); }));
  press();
  ASSERT_TRUE(pump_until([] { return !shown(app::kPicker); }));
}

// A second launch of the program brings back the main window the person minimized, as the
// tray's "Open DustPail" does.
TEST_F(PickerWindow, ASecondLaunchBringsBackTheMinimizedMainWindow) {
  if (g_wm.empty()) GTEST_SKIP() << "only a window manager minimizes a window";
  GtkWindow* main = GTK_WINDOW(win(app::kMain));
  host_->app().services.windows.show_main();
  ASSERT_TRUE(pump_until([] { return active(app::kMain); }));
  const auto minimized = [main] {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(main));
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  gtk_window_iconify(main);
  ASSERT_TRUE(pump_until(minimized)) << "the window manager didn't minimize the main window";
  // The second launch finds this one on the session bus, asks it to activate, and ends.
  drive::Launch child(DUSTPAIL_BIN);
  ASSERT_TRUE(child.started()) << child.error;
  EXPECT_TRUE(pump_until([&] { return child.exited && !minimized() && active(app::kMain); }))
      << "the second launch " << (child.exited ? "ended" : "runs on") << "; the main window is "
      << (minimized() ? "minimized" : "not minimized") << "; the focus is on " << desk_->focus();
  if (!child.exited) {
    ::kill(child.pid, SIGTERM);
    ASSERT_TRUE(pump_until([&] { return child.exited; }));
  }
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
}

// Where no compositor runs, the picker's card reaches the window's edges: X shows no black
// frame around it.
TEST_F(PickerWindow, NoBlackFrameWhereNoCompositorRuns) {
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor blends the window's edges";
  press();
  ASSERT_TRUE(pump_until([] { return active(app::kPicker); }));
  ASSERT_TRUE(pump_until([] { return loaded_.contains(std::string(app::kPicker)); }));
  painted(app::kPicker);
  GdkPixbuf* seen = look_at(app::kPicker, "picker-on-screen");
  ASSERT_NE(seen, nullptr);
  const int w = gdk_pixbuf_get_width(seen), h = gdk_pixbuf_get_height(seen);
  const std::pair<int, int> corners[] = {{4, 4}, {w - 5, 4}, {4, h - 5}, {w - 5, h - 5}};
  for (const auto& [x, y] : corners) {
    EXPECT_NE(person::pixel(seen, x, y), 0u) << "black at " << x << "," << y << " of " << w << "x" << h;
  }
  g_object_unref(seen);
  press();
  ASSERT_TRUE(pump_until([] { return !shown(app::kPicker); }));
}

// The list as the expander shows it, through the program's own window: as tall as its rows
// (40 points each and 16 more), 6 under the caret or above it where the screen ends, never
// over the caret's line, pushed left at the right edge; a popup no window manager frames or
// focuses. An app that tells no caret has the pointer stand in for it, 16 high.
TEST_F(PickerWindow, TheListIsAsTallAsItsRowsAndKeepsOffTheCaretsLine) {
  expand::testing::Fakes fakes;
  auto open = std::make_shared<std::atomic<bool>>(true);
  auto list = list_through_window(fakes, open);
  const struct {
    const char* what;
    int pointer_x, pointer_y;
    const char* query;
    person::Desk::Box want;
  } cases[] = {
      {"three rows under the caret", 300, 300, "sc", {300, 322, 360, 136}},
      {"one row above a caret at the screen's foot", 300, 990, "scan", {300, 928, 360, 56}},
      {"two rows pushed left at the right edge", 1500, 300, "sco", {1240, 322, 360, 96}},
  };
  const auto placed = [](const person::Desk::Box& a, const person::Desk::Box& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  // The program makes the list's window at start when expansion is on; here, its page loads first.
  ASSERT_TRUE(app::picker::suggest_window(host_->app()));
  ASSERT_TRUE(pump_until([] { return loaded_.contains(std::string(app::kSuggest)); })) << "the list's page never loaded";
  ASSERT_TRUE(list_page_listens()) << "the list's page never took its rows";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desk_->move_pointer(c.pointer_x, c.pointer_y);
    list->update_popup(snippets::Suggestion{c.query, static_cast<std::uint32_t>(std::string(c.query).size() + 1),
                                            snippets::SuggestionKind::Snippet});
    std::optional<person::Desk::Box> seen;
    const bool there = pump_until([&] {
      if (!list->popup_visible() || !win(app::kSuggest) || !gtk_widget_get_window(win(app::kSuggest))) return false;
      seen = desk_->box(xid(app::kSuggest));
      return seen && seen->viewable && placed(*seen, c.want);
    });
    ASSERT_TRUE(there) << "waited for the list at " << c.want.x << "," << c.want.y << " " << c.want.width << "x"
                       << c.want.height << "; saw "
                       << (seen ? std::to_string(seen->x) + "," + std::to_string(seen->y) + " " +
                                      std::to_string(seen->width) + "x" + std::to_string(seen->height)
                                : std::string("no window"));
    EXPECT_TRUE(seen->override_redirect) << "a popup window managers leave alone";
    EXPECT_TRUE(seen->y + seen->height <= c.pointer_y - 6 || seen->y >= c.pointer_y + 16 + 6) << "over the caret";
    EXPECT_FALSE(desk_->focus_in(xid(app::kSuggest)));
    const std::string rows = std::to_string((c.want.height - 16) / 40);
    ASSERT_TRUE(page_holds(app::kSuggest, "return document.querySelectorAll('.suggest-row').length === " + rows +
                                              " && document.querySelector('.suggest-row.selected') !== null;"));
    painted(app::kSuggest);
    GdkPixbuf* picture = look_at(app::kSuggest, std::string("suggest-on-screen-") + rows + "-rows");
    ASSERT_NE(picture, nullptr);
    if (!gdk_screen_is_composited(gdk_screen_get_default())) {
      // The card reaches the corners: no black shows there.
      const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
      const std::pair<int, int> corners[] = {{3, 3}, {w - 4, 3}, {3, h - 4}, {w - 4, h - 4}};
      for (const auto& [x, y] : corners) EXPECT_NE(person::pixel(picture, x, y), 0u) << "black at " << x << "," << y;
    }
    g_object_unref(picture);
    list->hide_popup();
    ASSERT_TRUE(pump_until([] { return !shown(app::kSuggest); }));
  }
  open->store(false);
  list.reset();
}

// The share of the pixels of a `width` × `height` box that two pictures show alike, the box at
// (ax, ay) in `a` and at (bx, by) in `b`.
double alike(GdkPixbuf* a, int ax, int ay, GdkPixbuf* b, int bx, int by, int width, int height) {
  long same = 0, all = 0;
  for (int y = 0; y < height; y += 3) {
    for (int x = 0; x < width; x += 3) {
      ++all;
      same += person::pixel(a, ax + x, ay + y) == person::pixel(b, bx + x, by + y);
    }
  }
  return all == 0 ? 0 : static_cast<double>(same) / static_cast<double>(all);
}

// Where no compositor runs, the part of the main window the picker covered is drawn again once
// the picker closes, with the pointer resting elsewhere.
TEST_F(PickerWindow, TheMainWindowIsDrawnAgainWhereThePickerWas) {
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor keeps every window's picture";
  host_->app().services.windows.show_main();
  settle();
  ASSERT_TRUE(pump_until([] { return active(app::kMain); }));
  // The person works in another app; the main window stays behind it.
  person::EntryWindow entry;
  ASSERT_EQ(entry.line(), std::optional<std::string>("ready"));
  const Window target = desk_->click_into(entry.pid());
  ASSERT_NE(target, None);
  ASSERT_TRUE(pump_until([&] { return desk_->focus_in(target) && !active(app::kMain); }));
  desk_->move_pointer(2, 998);
  painted(app::kMain);
  const auto main_box = desk_->box(xid(app::kMain));
  ASSERT_TRUE(main_box && main_box->viewable);
  // The main window as the screen shows it once it has drawn its page: more than its paper, and
  // the same twice running.
  GdkPixbuf* before = nullptr;
  ASSERT_TRUE(pump_until([&] {
    GdkPixbuf* now = person::screen_part(main_box->x, main_box->y, main_box->width, main_box->height);
    if (now == nullptr) return false;
    const int mw = main_box->width, mh = main_box->height;
    const bool drawn = person::pixel(now, mw / 2, mh / 2) != person::pixel(now, 2, 2);
    const bool steady = before != nullptr && alike(before, 0, 0, now, 0, 0, mw, mh) == 1.0;
    if (before != nullptr) g_object_unref(before);
    before = now;
    return drawn && steady;
  })) << "the main window never showed its page";

  press();
  ASSERT_TRUE(pump_until([] { return active(app::kPicker); }));
  ASSERT_TRUE(pump_until([] { return loaded_.contains(std::string(app::kPicker)); }));
  painted(app::kPicker);
  const auto picker_box = desk_->box(xid(app::kPicker));
  ASSERT_TRUE(picker_box && picker_box->viewable);
  const int x0 = std::max(main_box->x, picker_box->x), y0 = std::max(main_box->y, picker_box->y);
  const int x1 = std::min(main_box->x + main_box->width, picker_box->x + picker_box->width);
  const int y1 = std::min(main_box->y + main_box->height, picker_box->y + picker_box->height);
  ASSERT_TRUE(x1 > x0 && y1 > y0) << "the picker doesn't stand over the main window";
  const int w = x1 - x0, h = y1 - y0;
  GdkPixbuf* covered = person::screen_part(x0, y0, w, h);
  ASSERT_NE(covered, nullptr);
  EXPECT_LT(alike(before, x0 - main_box->x, y0 - main_box->y, covered, 0, 0, w, h), 0.9) << "the picker isn't seen";
  g_object_unref(covered);

  press();
  ASSERT_TRUE(pump_until([] { return !shown(app::kPicker); }));
  double share = 0;
  const bool drawn = pump_until(
      [&] {
        GdkPixbuf* now = person::screen_part(x0, y0, w, h);
        if (now == nullptr) return false;
        share = alike(before, x0 - main_box->x, y0 - main_box->y, now, 0, 0, w, h);
        g_object_unref(now);
        return share > 0.97;
      },
      std::chrono::seconds(20));
  if (!drawn) {
    // For a person to compare: the main window before, and the screen where the picker was.
    const fs::path shots = DUSTPAIL_SHOTS;
    fs::create_directories(shots);
    gdk_pixbuf_save(before, (shots / ("main-before-picker-" + desktop_name() + ".png")).c_str(), "png", nullptr,
                    nullptr);
    if (GdkPixbuf* now = person::screen_part(x0, y0, w, h)) {
      gdk_pixbuf_save(now, (shots / ("where-the-picker-was-" + desktop_name() + ".png")).c_str(), "png", nullptr,
                      nullptr);
      g_object_unref(now);
    }
  }
  EXPECT_TRUE(drawn) << "where the picker was, the screen shows " << share * 100 << "% of the main window";
  g_object_unref(before);
}

// What the X server tells of the list's window, read on a thread and connection of the test's
// own as it happens: each mapping, unmapping and change of place or size, with when it came and
// the window's box after it.
class ListWatch {
 public:
  struct Seen {
    enum Kind { map, unmap, configure } kind;
    std::chrono::steady_clock::time_point at;
    int x, y, width, height;
  };

  explicit ListWatch(Window w) : d_(XOpenDisplay(nullptr)), w_(w) {
    if (d_ == nullptr) return;
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w_, &a);
    box_ = {Seen::configure, std::chrono::steady_clock::now(), a.x, a.y, a.width, a.height};
    XSelectInput(d_, w_, StructureNotifyMask);
    XSync(d_, False);
    thread_ = std::thread([this] { read(); });
  }
  ~ListWatch() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // What X told from the `from`th event on, for a person to read.
  static std::string told(const std::vector<Seen>& seen, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < seen.size(); ++i) {
      const auto& e = seen[i];
      out += std::string(e.kind == Seen::map ? "map" : e.kind == Seen::unmap ? "unmap" : "configure") + " " +
             std::to_string(e.x) + "," + std::to_string(e.y) + " " + std::to_string(e.width) + "x" +
             std::to_string(e.height) + "; ";
    }
    return out;
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Mapped, at a place on the screen.
  bool on_screen() {
    std::lock_guard lock(mu_);
    return mapped_ && box_.x >= 0 && box_.y >= 0;
  }
  bool mapped() {
    std::lock_guard lock(mu_);
    return mapped_;
  }

 private:
  void read() {
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    while (!stop_.load()) {
      if (XPending(d_) == 0) {
        (void)poll(&p, 1, 20);
        continue;
      }
      XEvent e;
      XNextEvent(d_, &e);
      std::lock_guard lock(mu_);
      box_.at = std::chrono::steady_clock::now();
      if (e.type == MapNotify && e.xmap.window == w_) {
        mapped_ = true;
        box_.kind = Seen::map;
      } else if (e.type == UnmapNotify && e.xunmap.window == w_) {
        mapped_ = false;
        box_.kind = Seen::unmap;
      } else if (e.type == ConfigureNotify && e.xconfigure.window == w_) {
        box_ = {Seen::configure, box_.at, e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height};
      } else {
        continue;
      }
      seen_.push_back(box_);
    }
  }

  Display* d_;
  Window w_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  Seen box_{};
  bool mapped_ = false;
};

// The person types a trigger's start and goes on while the program is slow to show the list, and
// accepts a row with Tab; every other time the window's thread is busy for a moment right then.
// The list goes on screen only at its last size, in its place, once its page has drawn, and
// leaves the screen after each accept, for good.
TEST_F(PickerWindow, TheListLeavesTheScreenAtEachAcceptAndShowsAtItsSize) {
  expand::testing::Fakes fakes;
  auto open = std::make_shared<std::atomic<bool>>(true);
  auto list = list_through_window(fakes, open);
  ASSERT_TRUE(app::picker::suggest_window(host_->app()));
  ASSERT_TRUE(pump_until([] { return loaded_.contains(std::string(app::kSuggest)); })) << "the list's page never loaded";
  ASSERT_TRUE(list_page_listens());
  host_->app().services.windows.hide(app::kSuggest);
  gtk_widget_realize(win(app::kSuggest));
  settle();
  ListWatch watch(xid(app::kSuggest));
  ASSERT_TRUE(watch.ok());
  desk_->move_pointer(300, 300);
  const auto suggest = [](const char* query) {
    return snippets::Suggestion{query, static_cast<std::uint32_t>(std::string(query).size() + 1),
                                snippets::SuggestionKind::Snippet};
  };
  // ";sc" lists three snippets, ";sco" two: 2 × 40 + 16 high, 6 under the pointer's 16.
  const person::Desk::Box want{300, 322, 360, 96};
  std::vector<long long> shown_ms;
  constexpr int kRounds = 8;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t from = watch.seen().size();
    // Both before the window's thread gets to either.
    list->update_popup(suggest("sc"));
    list->update_popup(suggest("sco"));
    ASSERT_TRUE(pump_until([&] { return list->popup_visible() && watch.on_screen(); }))
        << "waited for the list on screen; visible " << list->popup_visible() << " mapped " << watch.mapped()
        << " page: "
        << drive::call(host_->view(app::kSuggest),
                       "return {rows: document.querySelectorAll('.suggest-row').length, vis: document.visibilityState,"
                       " ev: typeof window.__dp_event, html: document.body.innerHTML.slice(0, 200)};");
    ASSERT_TRUE(page_holds(app::kSuggest, "return document.querySelectorAll('.suggest-row').length === 2;"))
        << "the list shows "
        << drive::call(host_->view(app::kSuggest),
                       "return {rows: document.querySelectorAll('.suggest-row').length, hash: location.hash,"
                       " ev: typeof window.__dp_event, html: document.body.innerHTML.slice(0, 300)};")
        << " rows";
    const auto seen = watch.seen();
    bool first_map = true;
    for (std::size_t i = from; i < seen.size(); ++i) {
      const auto& e = seen[i];
      if (e.kind == ListWatch::Seen::map && first_map) {
        first_map = false;
        EXPECT_EQ(e.width, want.width) << "mapped at its last size";
        EXPECT_EQ(e.height, want.height) << "mapped at its last size";
      }
      // On the screen only at its place and size.
      if (e.x >= 0 && e.y >= 0 && !first_map) {
        EXPECT_EQ(std::make_tuple(e.x, e.y, e.width, e.height), std::make_tuple(want.x, want.y, want.width, want.height))
            << "X told, since the round began: " << ListWatch::told(seen, from);
      }
    }
    EXPECT_FALSE(first_map) << "no map seen";
    // Shown, it follows what is typed in its place.
    list->update_popup(suggest("sc"));
    std::optional<person::Desk::Box> grown;
    ASSERT_TRUE(pump_until([&] { return (grown = desk_->box(xid(app::kSuggest))) && grown->height == 136; }))
        << "waited for the list to take three rows";
    EXPECT_EQ(std::make_pair(grown->x, grown->y), std::make_pair(want.x, want.y));

    const bool busy = round % 2 == 0;
    expand::KeyEvent tab;
    tab.key = expand::Key::tab;
    tab.pid = 4242;
    tab.window = 77;
    ASSERT_EQ(list->popup_key(tab), expand::PopupAnswer::drop);
    // The window's thread is held past the popup thread's wait for it.
    if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(pump_until([&] { return !watch.mapped(); }, std::chrono::seconds(30)))
        << "the list stayed on screen after the accept" << (busy ? " (the window's thread was busy)" : "");
    EXPECT_FALSE(list->popup_visible());
    const auto after = watch.seen();
    std::optional<std::chrono::steady_clock::time_point> mapped_at;
    for (std::size_t i = from; i < after.size(); ++i) {
      if (after[i].kind == ListWatch::Seen::map && !mapped_at) mapped_at = after[i].at;
      if (after[i].kind == ListWatch::Seen::unmap && mapped_at) {
        shown_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(after[i].at - *mapped_at).count());
      }
    }
  }
  // The page has answered what it was sent, and every event is handled: no showing of an
  // earlier round comes back.
  ASSERT_EQ(drive::call(host_->view(app::kSuggest), "return true;"), "true");
  settle();
  int maps = 0, unmaps = 0;
  for (const auto& e : watch.seen()) {
    maps += e.kind == ListWatch::Seen::map;
    unmaps += e.kind == ListWatch::Seen::unmap;
  }
  EXPECT_EQ(maps, kRounds);
  EXPECT_EQ(unmaps, kRounds);
  EXPECT_FALSE(watch.mapped());
  std::string times;
  for (const auto ms : shown_ms) times += std::to_string(ms) + " ";
  std::printf("The list was mapped for (ms): %s\n", times.c_str());
  RecordProperty("list_mapped_ms", times);
  open->store(false);
  list.reset();
}

}  // namespace
}  // namespace dustpail::host

int main(int argc, char** argv) {
  dustpail::start_up();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--wm=")) dustpail::host::g_wm = std::string(arg.substr(5));
  }
  return dustpail::host::drive::main_in_temp_home(argc, argv, [](const std::filesystem::path& home) {
    dustpail::host::g_home = home;
    if (dustpail::host::g_wm.empty()) return;
    dustpail::host::g_wm_running = std::make_unique<dustpail::host::person::WindowManager>(dustpail::host::g_wm);
    if (!dustpail::host::g_wm_running->ok()) {
      std::fprintf(stderr, "%s didn't take the screen within 30 seconds.\n", dustpail::host::g_wm.c_str());
      std::exit(1);
    }
  });
}
