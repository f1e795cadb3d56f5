// The main road in the real program's window: the real host (WebKitGTK window, embedded page,
// real command table and handler) on a home folder with a dead project and a package manager
// that records where it ran, with a scripted confirmer in place of the dialog. The page is
// driven with webkit_web_view_evaluate_javascript: a scan, the clean sheet answered "no" and
// then "yes", History, an undo cancelled and then run; the History room is saved as a
// snapshot PNG for a person to look at, and so is the emoji book, drawn in colour; last, a
// leaked key's prompt copied to the X clipboard. Runs under xvfb-run and dbus-run-session.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/config.h"
#include "app/host/host.h"
#include "app/services/doubles.h"
#include "core/base/cache.h"
#include "core/base/json.h"
#include "core/base/startup.h"
#include "core/scan/kept.h"
#include "core/scan/scan.h"
#include "tests/clean/fixture.h"
#include "tests/host/drive.h"
#include "tests/support/fake_keys.h"
#include "tests/support/support.h"

namespace dustpail::host {
namespace {

namespace fs = std::filesystem;
using dustpail::testing::kDay;

// The key table's AWS access key row.
constexpr std::size_t kAwsRow = 1;

fs::path g_home;

using drive::pump_until;

using drive::eval;

// Page helpers, put on the page once: find a visible element by selector and text, click it,
// read texts.
constexpr const char* kHelpers = R"JS(
window.__road = {
  find(selector, text) {
    return [...document.querySelectorAll(selector)].find(
      (e) => (text === undefined || e.textContent.includes(text)) && !e.disabled) || null;
  },
  click(selector, text) {
    const e = this.find(selector, text);
    if (!e) return false;
    e.click();
    return true;
  },
  text(selector) {
    const e = document.querySelector(selector);
    return e ? e.textContent.replace(/\s+/g, ' ').trim() : null;
  },
};
true
)JS";

// A smiley drawn on a canvas in the font of the emoji book's cells: how many of its pixels are
// strongly coloured (brightest and darkest channels 80 or more apart). The colour emoji font's
// yellow face has hundreds; an empty box, or the system sans face's black-and-white smiley, none.
constexpr const char* kColourOfASmiley = R"JS(
(() => {
  const cell = document.querySelector('.emoji-book .emoji-cell');
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  ctx.font = `48px ${getComputedStyle(cell).fontFamily}`;
  ctx.textBaseline = 'top';
  ctx.fillStyle = '#000';
  ctx.fillText('\u{1F602}', 4, 4);
  const d = ctx.getImageData(0, 0, 64, 64).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i + 3] > 0 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) >= 80) n++;
  }
  return n;
})()
)JS";

std::string quoted(const std::string& s) { return json::compact(json::Json(s)); }

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = g_home / "code" / "deadapp";
    dustpail::testing::node_project(project_, 200);
    // 250 MiB of packages: enough for Today's plan of the dead projects (250 MB and up).
    const auto made = dustpail::testing::run_command(
        {"fallocate", "-l", "262144000", (project_ / "node_modules" / "big.bin").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    dustpail::testing::age_tree(project_, dustpail::testing::now_seconds() - 200 * kDay);
    // The package manager the undo finds in the home's tool folder: it writes where it ran and
    // with what, and brings a package back.
    record_ = g_home / "npm-ran.txt";
    dustpail::testing::write_file(g_home / ".local" / "bin" / "npm",
                                  "#!/bin/sh\nprintf '%s|%s\\n' \"$PWD\" \"$*\" >> '" + record_.string() +
                                      "'\nmkdir -p node_modules/left-pad && echo 'module.exports = 1' > "
                                      "node_modules/left-pad/index.js\n",
                                  0755);
    fs::permissions(g_home / ".local" / "bin" / "npm", fs::perms(0755));
    // A project that committed a key and pushed it, for the Safety room.
    key_ = dustpail::testing::fake_key_of_row(kAwsRow);
    dustpail::testing::GitRepo leaky(g_home / "code" / "leaky");
    leaky.commit("Start", dustpail::testing::now_seconds() - 3 * kDay, {{"config.txt", "aws = \"" + key_ + "\"\n"}});
    const fs::path bare = g_home / "remotes" / "leaky.git";
    ASSERT_EQ(dustpail::testing::run_command({"git", "init", "-q", "--bare", bare.string()}).exit_code, 0);
    leaky.git({"remote", "add", "origin", bare.string()});
    leaky.git({"push", "-q", "-u", "origin", "main"});
    // A first scan is saved, so the window opens on the rooms rather than the first run.
    env_ = Env::for_home(g_home, scan::fresh_readings());
    scan::Options options{.env = env_, .roots = {g_home / "code"}};
    state::save_cache(env_, scan::scan(options));

    host_ = std::make_unique<Host>(Options{.env = env_,
                                           .tray = false,
                                           .confirmer = &confirmer_,
                                           .on_loaded = [this](std::string_view label, WebKitWebView*) {
                                             if (label == app::kMain) loaded_ = true;
                                           }});
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(host_->application(), nullptr, &error)) << (error ? error->message : "");
    g_application_activate(host_->application());
    ASSERT_TRUE(pump_until([this] { return loaded_; }));
    view_ = host_->view(app::kMain);
    ASSERT_EQ(eval(view_, kHelpers), "true");
  }
  void TearDown() override {
    confirmer_.release_all();
    host_.reset();
  }

  // Waits until the expression is true in the page.
  bool until(const std::string& expression, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (eval(view_, "Boolean(" + expression + ")") != "true") {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "waited for " << expression << "; the page shows: "
                      << eval(view_, "document.body.innerText.slice(0, 2000)");
        return false;
      }
      pump_until([] { return false; }, std::chrono::seconds(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  bool shows(const std::string& selector, const std::string& text) {
    return until("__road.find(" + quoted(selector) + ", " + quoted(text) + ")");
  }
  bool click(const std::string& selector, const std::string& text) {
    return shows(selector, text) &&
           eval(view_, "__road.click(" + quoted(selector) + ", " + quoted(text) + ")") == "true";
  }
  std::string text(const std::string& selector) {
    auto parsed = json::parse(eval(view_, "__road.text(" + quoted(selector) + ")"));
    return parsed && parsed->is_string() ? parsed->get<std::string>() : "";
  }

  void snapshot(const std::string& name) {
    // Let the page finish drawing what it was told.
    eval(view_, "requestAnimationFrame(() => requestAnimationFrame(() => { window.__drawn = true; })); true");
    until("window.__drawn === true");
    cairo_surface_t* surface = drive::snapshot(view_);
    ASSERT_NE(surface, nullptr);
    const fs::path shots = DUSTPAIL_SHOTS;
    fs::create_directories(shots);
    const fs::path png = shots / (name + ".png");
    EXPECT_EQ(cairo_surface_write_to_png(surface, png.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    EXPECT_GT(fs::file_size(png), 1000u);
  }

  // What the X clipboard holds, read by xclip on this display while the loop turns (this
  // process owns the selection once the page has written it).
  std::string clipboard_text() {
    auto read = std::async(std::launch::async, [] {
      return dustpail::testing::run_command({"xclip", "-o", "-selection", "clipboard"});
    });
    EXPECT_TRUE(pump_until([&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto got = read.get();
    return got.exit_code == 0 ? got.out : "xclip: " + got.err;
  }

  fs::path project_;
  fs::path record_;
  std::string key_;
  Env env_;
  app::ScriptedConfirmer confirmer_;
  std::unique_ptr<Host> host_;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

TEST_F(Road, ScanCleanHistoryUndoInTheRealWindow) {
  const fs::path modules = project_ / "node_modules";

  // A scan from the interface.
  ASSERT_TRUE(click(".side-item", "Projects"));
  ASSERT_TRUE(click(".room-actions .btn", "Scan again"));
  ASSERT_TRUE(until("document.querySelector('.room-actions .btn:disabled') === null"));
  ASSERT_TRUE(shows(".ptable .pname", "deadapp"));

  // Today's plan for the dead projects opens the clean sheet.
  ASSERT_TRUE(click(".side-item", "Today"));
  ASSERT_TRUE(click(".sticker[data-plan=dead] button", "Review"));
  ASSERT_TRUE(shows(".sheet h2", "Free 262 MB from 1 project"));

  // "No": nothing goes.
  confirmer_.queue(app::ScriptedConfirmer::Answer::no);
  ASSERT_TRUE(click(".sheet .btn.danger", "Free"));
  ASSERT_TRUE(shows(".sheet h2", "Nothing was deleted"));
  EXPECT_EQ(text(".sheet-head p"), "Cancelled. Nothing was deleted.");
  EXPECT_TRUE(fs::exists(modules / "big.bin"));
  ASSERT_TRUE(click(".sheet-foot .btn", "Close"));

  // "Yes": the folder goes; the code and its history stay.
  ASSERT_TRUE(until("document.querySelector('.sheet') === null"));
  ASSERT_TRUE(click(".sticker[data-plan=dead] button", "Review"));
  confirmer_.queue(app::ScriptedConfirmer::Answer::yes);
  ASSERT_TRUE(click(".sheet .btn.danger", "Free"));
  ASSERT_TRUE(shows(".sheet h2", "Freed 262 MB"));
  EXPECT_FALSE(fs::exists(modules));
  EXPECT_TRUE(fs::exists(project_ / "package.json"));
  EXPECT_TRUE(fs::exists(project_ / ".git" / "HEAD"));
  ASSERT_TRUE(click(".sheet-foot .btn.primary", "Done"));

  // Today counts what came back and leads to History.
  ASSERT_TRUE(shows(".back-so-far", "262 MB back so far."));
  ASSERT_TRUE(click(".back-so-far .link-btn", "History and undo"));
  ASSERT_TRUE(shows(".history-room h1", "262 MB back so far."));
  ASSERT_TRUE(shows(".hist-row", "deadapp"));

  // The undo, cancelled: the toast says so and a fresh preview can run.
  ASSERT_TRUE(click(".hist-row .btn", "Undo…"));
  ASSERT_TRUE(shows(".sheet h2", "Run 1 command to bring things back?"));
  confirmer_.queue(app::ScriptedConfirmer::Answer::no);
  ASSERT_TRUE(click(".sheet-foot .btn", "Run 1 command"));
  ASSERT_TRUE(shows(".toast", "Cancelled. Nothing was run."));
  ASSERT_TRUE(shows(".sheet-foot .btn", "Run 1 command"));
  EXPECT_FALSE(fs::exists(record_));

  // And run: the package manager ran in the project, keeping its lock file (npm ci).
  confirmer_.queue(app::ScriptedConfirmer::Answer::yes);
  ASSERT_TRUE(click(".sheet-foot .btn", "Run 1 command"));
  ASSERT_TRUE(shows(".sheet h2", "Undo finished"));
  EXPECT_EQ(text(".sheet-head p"), "1 of 1 worked.");
  EXPECT_EQ(dustpail::testing::read_file(record_), project_.string() + "|ci\n");
  EXPECT_TRUE(fs::exists(modules / "left-pad" / "index.js"));
  ASSERT_TRUE(click(".sheet-foot .btn", "Close"));
  ASSERT_TRUE(shows(".hist-row .hist-state", "undone"));
  ASSERT_TRUE(until("document.querySelector('.toast') === null", std::chrono::seconds(10)));
  snapshot("history-window");

  // The emoji book in the same window: WebKitGTK draws its emoji in colour, from the system's
  // colour emoji font, and neither as empty boxes nor as the sans face's black-and-white ones.
  ASSERT_TRUE(click(".side-item", "Snippets"));
  ASSERT_TRUE(click(".snippets-toolbar .switch button", "Emoji"));
  ASSERT_TRUE(until("document.querySelector('.emoji-book .emoji-cell') !== null"));
  const auto coloured = json::parse(eval(view_, kColourOfASmiley));
  ASSERT_TRUE(coloured && coloured->is_number_integer()) << eval(view_, kColourOfASmiley);
  EXPECT_GE(coloured->get<int>(), 40);
  snapshot("emoji-book-window");

  // "Copy the prompt" in Safety: WebKitGTK lets a page write the clipboard only while the click
  // lasts, and the prompt reaches the X clipboard.
  ASSERT_TRUE(click(".side-item", "Safety"));
  ASSERT_TRUE(click(".room-actions .btn", "Check my projects"));
  ASSERT_TRUE(shows(".leak-card .leak-name", "leaky"));
  ASSERT_TRUE(click(".leak-card button", "Copy the prompt"));
  // The agent is named by the editor this machine has (Cursor isn't installed here).
  ASSERT_TRUE(shows(".toast", "Copied. Paste it into your agent in "));
  const std::string board = clipboard_text();
  EXPECT_NE(board.find("config.txt"), std::string::npos) << board;
  EXPECT_EQ(board.find(key_), std::string::npos) << "the prompt names the file, never the key";

  const auto asked = confirmer_.asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].title, "Free 262 MB?");
  EXPECT_EQ(asked[2].title, "Run 1 command?");
}

}  // namespace
}  // namespace dustpail::host

int main(int argc, char** argv) {
  dustpail::start_up();
  return dustpail::host::drive::main_in_temp_home(argc, argv, [](const std::filesystem::path& home) { dustpail::host::g_home = home; });
}
