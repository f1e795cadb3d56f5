// The real program's host in a real window: the embedded page over our scheme with its
// policy header, commands through the real message handler, events into the page, a second
// launch, and a snapshot for a person to look at. Runs under xvfb-run and dbus-run-session.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/scan.h"
#include "app/commands/settings.h"
#include "app/commands/shell.h"
#include "app/config.h"
#include "app/host/host.h"
#include "app/host/main_thread.h"
#include "app/host/windows_gtk.h"
#include "core/base/json.h"
#include "core/base/startup.h"
#include "core/scan/kept.h"
#include "tests/host/drive.h"
#include "tests/support/support.h"

namespace dustpail::host {
namespace {

namespace fs = std::filesystem;
using json::Json;

fs::path g_home;

using drive::pump_until;

// An asynchronous command of the test's own table: it tells which thread ran it.
Result<Json> off_main(app::App&) { return Json(!on_main_thread()); }

constexpr app::Command kTable[] = {
    {"app_info", app::Mode::sync, {}, app::body<app::app_info>},
    {"disk", app::Mode::async, {}, app::body<off_main>},
    {"open_room", app::Mode::sync, {{"room", app::ArgType::text}}, app::body<app::open_room>},
    // The interface reads these two at start: with them the window shows the first run.
    {"report_get", app::Mode::async, {}, app::body<app::report_get>},
    {"scan_start", app::Mode::async, {}, app::body<app::scan_start>},
    {"settings_get", app::Mode::async, {}, app::body<app::settings_get>},
};

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new Host(Options{.env = Env::for_home(g_home, scan::fresh_readings()),
                             .tray = true,
                             .commands = kTable,
                             .on_loaded = [](std::string_view label, WebKitWebView*) {
                               loaded_.insert(std::string(label));
                             }});
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(host_->application(), nullptr, &error)) << (error ? error->message : "");
    ASSERT_FALSE(g_application_get_is_remote(host_->application()));
    g_application_activate(host_->application());
    ASSERT_TRUE(pump_until([] { return loaded_.contains("main"); }));
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static WebKitWebView* main_view() { return host_->view(app::kMain); }

  static inline Host* host_ = nullptr;
  static inline std::set<std::string> loaded_;
};

TEST_F(Window, ServesTheEmbeddedPageOverOurSchemeWithThePolicyHeader) {
  EXPECT_STREQ(webkit_web_view_get_uri(main_view()), "dustpail://localhost/index.html");
  WebKitWebResource* resource = webkit_web_view_get_main_resource(main_view());
  ASSERT_NE(resource, nullptr);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
  // The page's policy is exactly ours, as a violation reports it: connections go only to the
  // command channel, so even a fetch of our own origin is refused.
  const auto violation = json::parse(drive::call(
      main_view(), "const seen = new Promise((resolve) => document.addEventListener('securitypolicyviolation',"
                   "  (e) => resolve([e.effectiveDirective, e.originalPolicy]), {once: true}));"
                   "fetch('/index.html').catch(() => {});"
                   "return await seen;"));
  ASSERT_TRUE(violation);
  EXPECT_EQ(*violation, Json::array({"connect-src", std::string(app::kCsp)}));
  EXPECT_STREQ(webkit_uri_response_get_mime_type(response), "text/html");

  // The policy is in force: an inline script added to the page does not run, the page's own
  // module script did (it came from our origin).
  EXPECT_EQ(drive::call(main_view(), "const s = document.createElement('script');"
                              "s.textContent = 'window.__inline_ran = true';"
                              "document.body.appendChild(s);"
                              "return window.__inline_ran === true;"),
            "false");
  EXPECT_EQ(drive::call(main_view(), "return document.querySelector('script[type=module]') !== null;"), "true");
  // A key that is not embedded gives nothing: an image of it fails, one that exists loads.
  auto image = [&](const std::string& src) {
    return drive::call(main_view(),
                "return await new Promise((resolve) => { const i = new Image();"
                "i.onload = () => resolve('loaded'); i.onerror = () => resolve('failed'); i.src = src; });",
                {{"src", src}});
  };
  EXPECT_EQ(image("/no-such-picture.png"), "\"failed\"");
  EXPECT_EQ(image("data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"), "\"loaded\"");
}

TEST_F(Window, PageCallsACommandThroughTheRealHandler) {
  EXPECT_EQ(drive::call(main_view(), "return typeof window.__DUSTPAIL_INTERNALS__;"), "\"object\"");
  const auto info = json::parse(drive::call(main_view(), "return await window.__DUSTPAIL_INTERNALS__.invoke('app_info');"));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["version"], "0.4.1");
  EXPECT_EQ((*info)["data"], "~/.dustpail");
  // An asynchronous body runs off the main thread; its reply still reaches the page.
  EXPECT_EQ(drive::call(main_view(), "return await window.__DUSTPAIL_INTERNALS__.invoke('disk');"), "true");
}

TEST_F(Window, RefusalsComeBackAsPlainSentences) {
  auto run = [&](const std::string& cmd, const std::string& args = "{}") {
    return drive::call(main_view(),
                "try { return await window.__DUSTPAIL_INTERNALS__.invoke(cmd, JSON.parse(args)); }"
                " catch (e) { return typeof e === 'string' ? 'rejected: ' + e : 'not a string'; }",
                {{"cmd", cmd}, {"args", args}});
  };
  EXPECT_EQ(run("open_room", R"({"room":"Projects"})"), "\"rejected: Unknown room.\"");
  EXPECT_EQ(run("picker_close"), "\"rejected: Command picker_close not allowed by ACL\"");
  EXPECT_EQ(run("APP_INFO"), "\"rejected: Command APP_INFO not allowed by ACL\"");
  EXPECT_EQ(run("leaks_get"), "\"rejected: Command leaks_get not found\"");
  EXPECT_EQ(run("open_room", "{}"),
            "\"rejected: invalid args `room` for command `open_room`: command open_room missing required key room\"");
  // The message itself cannot name another window.
  const auto forged = json::parse(drive::call(
      main_view(), "return await window.webkit.messageHandlers.dp.postMessage("
                   "{cmd: 'picker_close', window: 'picker', label: 'picker', args: {window: 'picker'}});"));
  ASSERT_TRUE(forged);
  EXPECT_EQ((*forged)["ok"], false);
  EXPECT_EQ((*forged)["error"], "Command picker_close not allowed by ACL");
}

TEST_F(Window, PagesStayOnOurOriginAndOpenNoWindows) {
  EXPECT_EQ(drive::call(main_view(), "return window.open('dustpail://localhost/index.html') === null;"), "true");
  EXPECT_TRUE(allowed_page("dustpail://localhost/index.html"));
  EXPECT_TRUE(allowed_page("dustpail://localhost/index.html#picker"));
  for (const char* uri : {"https://example.com/", "dustpail://evil/index.html", "dustpail://localhost.evil/",
                          "dustpail://localhost", "about:blank", "file:///etc/passwd", "data:text/html,x", ""}) {
    EXPECT_FALSE(allowed_page(uri)) << uri;
  }
  EXPECT_FALSE(allowed_page(nullptr));
}

TEST_F(Window, AnEventReachesThePage) {
  EXPECT_EQ(drive::call(main_view(), "const dp = window.__DUSTPAIL_INTERNALS__;"
                              "const got = new Promise((resolve) => dp.listen('app://room', resolve));"
                              "const reply = await dp.invoke('open_room', {room: 'projects:risk'});"
                              "return [reply, await got];"),
            R"([null,"projects:risk"])");
}

// A job thread's event is handed to the main thread; when it runs there the windows may be
// gone. It is dropped then (under the address sanitizer a use of the freed set fails the test).
TEST_F(Window, AnEventPostedBeforeTheWindowsWentIsDropped) {
  auto set = std::make_unique<WindowSet>(GTK_APPLICATION(host_->application()), webkit_web_view_get_context(main_view()),
                                         WindowSet::Router{}, WindowSet::Loaded{});
  bool after = false;
  std::thread job([&] {
    EXPECT_TRUE(set->emit("scan://progress", Json{{"done", 1}}, {std::string(app::kMain), "panel"}));
    post_main([&] { after = true; });
  });
  job.join();
  set.reset();
  EXPECT_TRUE(pump_until([&] { return after; }));
}

// The welcome screen is read for a while, and nothing on it moves for long: where WebKit has no
// GPU (a virtual machine, a remote desktop, this virtual display) every frame of motion is a
// core's work. Its mascot bobs as it appears, then rests.
TEST_F(Window, TheWelcomeScreenComesToRest) {
  EXPECT_EQ(drive::call(main_view(), R"JS(
    for (let i = 0; i < 400 && !document.querySelector('.onb-welcome .bob'); i++) await new Promise((r) => setTimeout(r, 25));
    if (!document.querySelector('.onb-welcome .bob')) return 'no welcome screen';
    const moving = () => document.getAnimations().filter((a) => a.playState === 'running');
    const started = performance.now();
    while (moving().length > 0 && performance.now() - started < 60000) await new Promise((r) => setTimeout(r, 100));
    return moving().map((a) => a.animationName ?? 'an animation');
  )JS"),
            "[]");
}

TEST_F(Window, AScanStartedByThePageEndsWithScanDoneInThePage) {
  dustpail::testing::write_file(g_home / "code" / "web" / "package.json", "{\"name\":\"web\"}\n");
  EXPECT_EQ(drive::call(main_view(), "const dp = window.__DUSTPAIL_INTERNALS__;"
                              "const progress = [];"
                              "dp.listen('scan://progress', (p) => progress.push([p.done, p.total, p.name]));"
                              "const done = new Promise((resolve) => dp.listen('scan://done', resolve));"
                              "const reply = await dp.invoke('scan_start');"
                              "return [reply, await done, progress];"),
            R"([null,null,[[1,1,"web"]]])");
  EXPECT_TRUE(fs::exists(g_home / ".dustpail" / "last-scan.json"));
}

TEST_F(Window, SnapshotOfTheMainWindow) {
  ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(host_->window(app::kMain))));
  // The page read no report when it loaded, so it shows the first run; let it finish drawing.
  EXPECT_EQ(drive::call(main_view(), "for (let i = 0; i < 200 && !document.querySelector('.onboarding h1'); i++)"
                              "  await new Promise((r) => setTimeout(r, 25));"
                              "await document.fonts.ready;"
                              "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                              "return document.querySelector('.onboarding h1')?.textContent ?? null;"),
            "\"How cooked is your computer?\"");
  cairo_surface_t* surface = drive::snapshot(main_view());
  ASSERT_NE(surface, nullptr);
  const fs::path shots = DUSTPAIL_SHOTS;
  fs::create_directories(shots);
  const fs::path png = shots / "main-window.png";
  EXPECT_EQ(cairo_surface_write_to_png(surface, png.c_str()), CAIRO_STATUS_SUCCESS);
  EXPECT_GE(cairo_image_surface_get_width(surface), 980);
  EXPECT_GE(cairo_image_surface_get_height(surface), 660);
  cairo_surface_destroy(surface);
  EXPECT_GT(fs::file_size(png), 1000u);
}

TEST_F(Window, SecondLaunchShowsTheFirstInstancesWindow) {
  GtkWidget* main = GTK_WIDGET(host_->window(app::kMain));
  gtk_widget_hide(main);
  ASSERT_FALSE(gtk_widget_get_visible(main));

  drive::Launch child(DUSTPAIL_BIN);
  ASSERT_TRUE(child.started()) << child.error;
  ASSERT_TRUE(pump_until([&] { return child.exited && gtk_widget_get_visible(main); }));
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
}

}  // namespace
}  // namespace dustpail::host

int main(int argc, char** argv) {
  dustpail::start_up();
  return dustpail::host::drive::main_in_temp_home(argc, argv, [](const std::filesystem::path& home) { dustpail::host::g_home = home; });
}
