// tools/cmdhost over its pipes, as the browser harness speaks to it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/base/json.h"
#include "tests/support/support.h"

extern char** environ;

namespace dustpail::app {
namespace {

using json::Json;

// One cmdhost with its own HOME and state folder.
class CmdHost {
 public:
  explicit CmdHost(const std::filesystem::path& home) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text = {"HOME=" + home.string(), "DUSTPAIL_STATE=" + (home / ".dustpail").string(),
                                         "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(DUSTPAIL_CMDHOST), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, DUSTPAIL_CMDHOST, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~CmdHost() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one line and reads lines until the answer with this id; the event lines read on the
  // way are kept.
  Json call(const Json& line) {
    const std::string text = json::compact(line) + "\n";
    std::fputs(text.c_str(), to_);
    std::fflush(to_);
    for (;;) {
      auto got = read_line();
      if (!got) return Json("stream ended");
      if (got->contains("event")) {
        events.push_back(*got);
        continue;
      }
      if ((*got)["id"] == line["id"]) return *got;
    }
  }

  // Closes standard input and reads what is left until the end.
  void finish() {
    std::fclose(to_);
    to_ = nullptr;
    while (auto got = read_line()) {
      if (got->contains("event")) events.push_back(*got);
    }
  }

  std::vector<Json> events;

 private:
  std::optional<Json> read_line() {
    std::string line;
    int c;
    while ((c = std::fgetc(from_)) != EOF && c != '\n') line += static_cast<char>(c);
    if (line.empty() && c == EOF) return std::nullopt;
    auto parsed = json::parse(line);
    EXPECT_TRUE(parsed) << line;
    return parsed ? std::optional<Json>(*parsed) : std::nullopt;
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

Json request(int id, const char* window, const char* cmd, Json args = Json::object()) {
  return Json{{"id", id}, {"window", window}, {"cmd", cmd}, {"args", std::move(args)}};
}

TEST(CmdHost, OpenRoomSendsTheRoomToMainOnly) {
  dustpail::testing::TempDir home;
  CmdHost host(home.path());
  for (const char* window : {"main", "menubar"}) {
    host.events.clear();
    const auto reply = host.call(request(1, window, "open_room", {{"room", "projects"}}));
    EXPECT_EQ(json::compact(reply), R"({"id":1,"ok":true,"value":null})") << window;
    ASSERT_EQ(host.events.size(), 1u) << window;
    EXPECT_EQ(json::compact(host.events[0]), R"({"event":"app://room","payload":"projects","targets":["main"]})");
  }
  const auto info = host.call(request(2, "main", "app_info"));
  EXPECT_EQ(json::compact(info), R"({"id":2,"ok":true,"value":{"version":"0.4.1","data":"~/.dustpail"}})");
}

TEST(CmdHost, ARefusedCommandLeavesNoTrace) {
  dustpail::testing::TempDir home;
  CmdHost host(home.path());
  struct {
    const char* window;
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"picker", "open_room", {{"room", "projects"}}, "Command open_room not allowed by ACL"},
      {"suggest", "open_room", {{"room", "today"}}, "Command open_room not allowed by ACL"},
      {"main", "picker_close", Json::object(), "Command picker_close not allowed by ACL"},
      {"nobody", "app_info", Json::object(), "Command app_info not allowed by ACL"},
      {"main", "open_room", {{"room", "Today"}}, "Unknown room."},
      {"main", "open_room", Json::object(),
       "invalid args `room` for command `open_room`: command open_room missing required key room"},
  };
  int id = 10;
  for (const auto& c : cases) {
    const auto reply = host.call(request(++id, c.window, c.cmd, c.args));
    EXPECT_EQ(reply, (Json{{"id", id}, {"ok", false}, {"error", c.error}})) << c.window << " " << c.cmd;
  }
  const auto log = host.call(Json{{"id", "log"}, {"control", "log"}});
  EXPECT_EQ(json::compact(log), R"({"id":"log","ok":true,"value":{"confirms":[],"opened":[],"notified":[]}})");
  host.finish();
  EXPECT_TRUE(host.events.empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".dustpail"));
}

TEST(CmdHost, ControlLinesAreAnsweredAndCheckedWords) {
  dustpail::testing::TempDir home;
  CmdHost host(home.path());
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
