// The two commands of the application itself: app_info and open_room.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/commands/open.h"
#include "app/commands/shell.h"
#include "app/config.h"
#include "tests/app/rig.h"

namespace dustpail::app {
namespace {

using json::Json;
using testing::Rig;

// Each row gives a home and a state folder and expects the path the page shows. Home is matched as
// a whole path component, so /home/adam stays whole beside /home/ada, and a trailing slash on home
// is dropped before matching and in the reply.
TEST(AppInfo, VersionTheStateFolderWithHomeShownAsTildeAndTheHomeItself) {
  Rig rig;
  struct {
    // An unset value and an empty one are separate rows with the same outcome for home: the
    // reply's home is "" and the state folder is shown unshortened. An unset state folder gives an
    // empty data string.
    std::optional<std::string> home, state;
    // In the last row the lone byte E9 is not valid UTF-8, so the expected text carries EF BF BD,
    // the replacement character U+FFFD, in its place.
    const char* data;
    const char* home_shown;  // what the page shortens paths by
  } cases[] = {
      {"/home/ada", "/home/ada/.dustpail", "~/.dustpail", "/home/ada"},
      {"/home/ada/", "/home/ada/.dustpail", "~/.dustpail", "/home/ada"},
      {"/home/ada", "/home/ada", "~", "/home/ada"},
      {"/home/ada", "/srv/dustpail", "/srv/dustpail", "/home/ada"},
      // Only the home folder itself: a neighbour whose name starts the same stays whole.
      {"/home/ada", "/home/adam/.dustpail", "/home/adam/.dustpail", "/home/ada"},
      {"/home/ada", "/srv/home/ada/x", "/srv/home/ada/x", "/home/ada"},
      // A home outside /home.
      {"/srv/users/ada", "/srv/users/ada/.dustpail", "~/.dustpail", "/srv/users/ada"},
      {"", "/home/ada/.dustpail", "/home/ada/.dustpail", ""},
      {std::nullopt, "/home/ada/.dustpail", "/home/ada/.dustpail", ""},
      {std::nullopt, std::nullopt, "", ""},
      {"/home/ada", "/home/ada/caf\xE9", "~/caf\xEF\xBF\xBD", "/home/ada"},
  };
  for (const auto& c : cases) {
    // A copy per row, so one row's folders never carry over into the next. Both must be set before
    // the runtime is built from it.
    Env env = rig.env;
    env.home = c.home ? std::optional<fs::path>(*c.home) : std::nullopt;
    env.state_dir = c.state ? std::optional<fs::path>(*c.state) : std::nullopt;
    Runtime runtime(env, rig.doubles.services());
    auto info = app_info(runtime.app);
    ASSERT_TRUE(info);
    EXPECT_EQ(json::compact(*info),
              json::compact(Json{{"version", "0.4.1"},
                                 {"data", c.data},
                                 {"updates", false},
                                 {"home", c.home_shown},
                                 {"editors", {"cursor", "vscode", "terminal"}}}))
        << (c.state ? *c.state : "-");
  }
}

// The apps a project opens in, as far as the opener finds them installed, in the page's order.
TEST(AppInfo, NamesTheEditorsInstalledHere) {
  const struct {
    std::set<std::string> missing;  // desktop ids; "" is the terminal
    std::vector<std::string> editors;
  } cases[] = {
      {{}, {"cursor", "vscode", "terminal"}},
      {{"cursor.desktop"}, {"vscode", "terminal"}},
      {{"cursor.desktop", "code.desktop"}, {"terminal"}},
      {{"code.desktop", ""}, {"cursor"}},
      {{"cursor.desktop", "code.desktop", ""}, {}},
  };
  for (const auto& c : cases) {
    // A new rig per row keeps the missing set of one row out of the next.
    Rig rig;
    rig.doubles.opener.set_missing(c.missing);
    EXPECT_EQ(editors_here(rig.app), c.editors);
    const auto info = app_info(rig.app);
    ASSERT_TRUE(info);
    // With nothing installed the reply must still hold an empty array, not null, because that is
    // what an empty vector converts to.
    EXPECT_EQ((*info)["editors"], Json(c.editors));
  }
}

TEST(OpenRoom, ShowsTheMainWindowAndSendsTheRoomToMainOnly) {
  for (const char* room : {"today", "projects", "projects:risk", "running", "history", "space", "speed", "keys",
                           "review", "aiweek", "agents", "snippets", "settings"}) {
    // The counts below are exact, so each room needs its own rig; a shared one would add up
    // windows shown and events sent.
    Rig rig;
    auto reply = open_room(rig.app, room);
    ASSERT_TRUE(reply) << room;
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(rig.doubles.windows.show_main_count(), 1);
    const auto events = rig.doubles.windows.events();
    // This must stop the test on a mismatch, since the lines after it index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "app://room");
    EXPECT_EQ(events[0].payload, Json(room));
    EXPECT_EQ(events[0].targets, std::vector<std::string>{"main"});
  }
}

// Names are matched exactly: other capitals, a space or newline at either end, and "risk" without
// its "projects:" prefix are all refused. The zero window count shows the name is checked before
// the window is brought up.
TEST(OpenRoom, AnUnknownRoomTouchesNothing) {
  for (const char* room : {"Projects:Risk", "PROJECTS", "risk", "", " today", "today ", "week", "speed\n"}) {
    Rig rig;
    EXPECT_EQ(open_room(rig.app, room).error(), "Unknown room.") << room;
    EXPECT_EQ(rig.doubles.windows.show_main_count(), 0);
    EXPECT_TRUE(rig.doubles.windows.events().empty());
  }
}

}  // namespace
}  // namespace dustpail::app
