// tools/cmdhost over its pipes, as the browser harness speaks to it.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/json.h"
#include "tests/app/cmdhost.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

using json::Json;

// Each test builds its own World and CmdHost, sends requests or control lines through call and
// compares the replies, mostly as compact JSON text, so wording and key order count as well as
// values. Events gather beside the replies in host.events, which the tests clear or inspect
// themselves. The test of refusals also reads back the host's log and looks into the state folder,
// because a correct error text alone would not show that nothing was done.
TEST(CmdHost, OpenRoomSendsTheRoomToMainOnly) {
  dustpail::testing::World world;
  CmdHost host(world);
  for (const char* window : {"main", "menubar"}) {
    // Starts each pass with no events, so the count of one below belongs to this window's call
    // alone.
    host.events.clear();
    const auto reply = host.call(request(1, window, "open_room", {{"room", "projects"}}));
    EXPECT_EQ(json::compact(reply), R"({"id":1,"ok":true,"value":null})") << window;
    ASSERT_EQ(host.events.size(), 1u) << window;
    // The target stays main when menubar is the caller: the asking window does not decide where
    // the room is shown.
    EXPECT_EQ(json::compact(host.events[0]), R"({"event":"app://room","payload":"projects","targets":["main"]})");
  }
  const auto info = host.call(request(2, "main", "app_info"));
  // The whole reply is compared, so a field added to app_info fails here until it is listed.
  EXPECT_EQ(info, (Json{{"id", 2},
                        {"ok", true},
                        {"value",
                         {{"version", "0.4.1"},
                          {"data", "~/.dustpail"},
                          {"updates", false},
                          {"home", world.home().string()},
                          {"editors", {"cursor", "vscode", "terminal"}}}}}));
}

// Permission goes by window and command together: main may use open_room but not picker_close. The
// window name "nobody" gets the same wording as picker, and main's own bad arguments are refused
// with other texts.
TEST(CmdHost, ARefusedCommandLeavesNoTrace) {
  dustpail::testing::World world;
  CmdHost host(world);
  expect_rows(host,
              {
                  {"picker", "open_room", {{"room", "projects"}}, nullptr, "Command open_room not allowed by ACL"},
                  {"suggest", "open_room", {{"room", "today"}}, nullptr, "Command open_room not allowed by ACL"},
                  {"main", "picker_close", Json::object(), nullptr, "Command picker_close not allowed by ACL"},
                  {"nobody", "app_info", Json::object(), nullptr, "Command app_info not allowed by ACL"},
                  {"main", "open_room", {{"room", "Today"}}, nullptr, "Unknown room."},
                  {"main", "open_room", Json::object(), nullptr,
                   "invalid args `room` for command `open_room`: command open_room missing required key room"},
              },
              11);
  auto log = host.call(CmdHost::control("log", "log"));
  // The set-up's icon and (absent) shortcut are there from the start.
  log["value"].erase("tray");
  log["value"].erase("shortcut");
  EXPECT_EQ(json::compact(log),
            R"({"id":"log","ok":true,"value":{"confirms":[],"opened":[],"notified":[],"clipboard":[],"dialogs":[],"reloads":0,"windows":[],"restarts":0,"git":0}})");
  // The last checks come after finish, so that what the host does up to its end counts too.
  host.finish();
  EXPECT_TRUE(host.events.empty());
  // Reading the settings at start-up may make the private folder; nothing is written into it.
  EXPECT_TRUE(!std::filesystem::exists(world.state()) || std::filesystem::is_empty(world.state()));
}

// The cases share one host and their order matters. Case 2 queues a hold, the release in case 3
// finds it and answers true, and the same release in case 4 answers false because no hold is left.
TEST(CmdHost, ControlLinesAreAnsweredAndCheckedWords) {
  dustpail::testing::World world;
  CmdHost host(world);
  struct {
    Json line;
    const char* want;
  } cases[] = {
      {{{"id", 1}, {"control", "confirm"}, {"answer", "yes"}}, R"({"id":1,"ok":true,"value":null})"},
      {{{"id", 2}, {"control", "confirm"}, {"answer", "hold"}}, R"({"id":2,"ok":true,"value":null})"},
      {{{"id", 3}, {"control", "release"}, {"answer", "no"}}, R"({"id":3,"ok":true,"value":true})"},
      {{{"id", 4}, {"control", "release"}, {"answer", "no"}}, R"({"id":4,"ok":true,"value":false})"},
      {{{"id", 5}, {"control", "dialog"}, {"answer", "/tmp/x"}}, R"({"id":5,"ok":true,"value":null})"},
      {{{"id", 6}, {"control", "dialog"}, {"answer", nullptr}}, R"({"id":6,"ok":true,"value":null})"},
      {{{"id", 7}, {"control", "advance"}, {"seconds", 600}}, R"({"id":7,"ok":true,"value":null})"},
      {{{"id", 8}, {"control", "confirm"}, {"answer", "maybe"}},
       R"({"id":8,"ok":false,"error":"A confirm answer is \"yes\", \"no\" or \"hold\"."})"},
      {{{"id", 9}, {"control", "advance"}, {"seconds", -1}},
       R"({"id":9,"ok":false,"error":"\"seconds\" is a number of seconds, 0 or more."})"},
      {{{"id", 10}, {"control", "reboot"}}, R"({"id":10,"ok":false,"error":"Unknown control \"reboot\"."})"},
      {{{"id", 11}, {"cmd", "app_info"}}, R"({"id":11,"ok":false,"error":"A request names its \"window\" and \"cmd\" as texts."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compact(host.call(c.line)), c.want);
}

}  // namespace
}  // namespace dustpail::app
