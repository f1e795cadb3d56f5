// Which window may call which command: the grants exactly as designed, checked before any
// body runs.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/config.h"
#include "tests/app/rig.h"

namespace dustpail::app {
namespace {

using json::Json;
using testing::Replies;
using testing::reply_text;
using testing::Rig;

std::map<std::string, int> g_ran;
std::mutex g_ran_mutex;
// The body is handed only the App and can't tell which command it stands for, so the test leaves
// the name here before calling route. This works because the table's entries are Mode::sync and
// run on the calling thread. On another thread the name would be empty and the count would land
// under the wrong key.
thread_local std::string t_running;

Result<Json> counted(App&) {
  std::lock_guard lock(g_ran_mutex);
  ++g_ran[t_running];
  return Json("ran");
}

const std::set<std::string> kPickerOnly = {"picker_close", "picker_insert", "picker_prefix"};
const std::set<std::string> kFramework = {"plugin:event|listen", "plugin:event|unlisten",
                                          "plugin:window|start_dragging"};
// Written out by hand, so a grant added to one of these windows has to be added here too. The main
// window is missing on purpose: designed_main() derives its set from the command table.
const std::map<std::string, std::set<std::string>> kDesigned = {
    {"menubar",
     {"disk", "open_port", "open_room", "protected_list", "report_get", "running", "settings_get", "snippets_get",
      "snippets_used", "plugin:event|listen", "plugin:event|unlisten"}},
    {"picker",
     {"emoji_search", "picker_close", "picker_insert", "picker_prefix", "snippets_find", "plugin:event|listen",
      "plugin:event|unlisten"}},
    {"suggest", {"plugin:event|listen", "plugin:event|unlisten"}},
};

// A command newly added to the table is expected for the main window at once, unless it is listed
// in kPickerOnly. A forgotten grant therefore fails the comparison of the sets, and a granted one
// still needs the two totals raised.
std::set<std::string> designed_main() {
  std::set<std::string> out(kFramework);
  for (const auto& c : commands()) {
    if (!kPickerOnly.contains(std::string(c.name))) out.insert(std::string(c.name));
  }
  return out;
}

bool designed(const std::string& window, const std::string& cmd) {
  if (window == "main") return designed_main().contains(cmd);
  auto it = kDesigned.find(window);
  return it != kDesigned.end() && it->second.contains(cmd);
}

TEST(Permissions, TheGrantsAreExactlyTheDesignedOnes) {
  std::map<std::string, std::set<std::string>> actual;
  for (const auto& g : grants()) {
    // The set would swallow a grant listed twice, so the result of insert is checked.
    EXPECT_TRUE(actual[std::string(g.window)].insert(std::string(g.command)).second) << "twice: " << g.command;
  }
  // 89 for main, 11 for menubar, 7 for picker and 2 for suggest make 109.
  EXPECT_EQ(grants().size(), 109u);
  EXPECT_EQ(actual["main"].size(), 89u);
  EXPECT_EQ(actual["main"], designed_main());
  for (const auto& [window, set] : kDesigned) EXPECT_EQ(actual[window], set) << window;
  // Indexing above creates an entry for a window that has no grants, so this check is about extra
  // windows: a grant for a fifth one makes the size 5.
  EXPECT_EQ(actual.size(), 4u);
  // Every granted program command is one of the table's.
  for (const auto& g : grants()) {
    EXPECT_TRUE(kFramework.contains(std::string(g.command)) || find_command(commands(), g.command)) << g.command;
  }
}

TEST(Permissions, EveryOtherPairIsRefusedBeforeTheBodyRuns) {
  // Every program command gets a counting body, so a refusal that came too late would show.
  std::vector<Command> table;
  for (const auto& c : commands()) table.push_back(Command{c.name, Mode::sync, {}, body<counted>});
  std::vector<std::string> names;
  for (const auto& c : commands()) names.emplace_back(c.name);
  // The framework's names are tried as well but have no entry in the table, so route has to answer
  // them without one.
  names.insert(names.end(), kFramework.begin(), kFramework.end());

  // The last three names have no grants at all. "Main" shows that the window's name is matched by
  // exact case, and the empty name is refused like an unknown one.
  for (const std::string window : {"main", "menubar", "picker", "suggest", "Main", "settings", ""}) {
    Rig rig;
    for (const auto& cmd : names) {
      const auto drags_before = rig.doubles.windows.drags().size();
      g_ran.clear();
      t_running = cmd;
      Replies replies;
      route(rig.app, table, Request{window, cmd, Json::object(), replies.reply()});
      const auto got = replies.wait(1);
      ASSERT_EQ(got.size(), 1u);
      const bool allowed = designed(window, cmd);
      if (!allowed) {
        EXPECT_EQ(reply_text(got[0]), "error: Command " + cmd + " not allowed by ACL") << window;
        EXPECT_TRUE(g_ran.empty()) << window << " " << cmd;
        EXPECT_EQ(rig.doubles.windows.drags().size(), drags_before);
        continue;
      }
      if (kFramework.contains(cmd)) {
        // A framework command that is allowed answers null, where a table command answers with the
        // text its counting body returns.
        EXPECT_EQ(reply_text(got[0]), "null") << window << " " << cmd;
      } else {
        EXPECT_EQ(reply_text(got[0]), R"("ran")") << window << " " << cmd;
        EXPECT_EQ(g_ran[cmd], 1) << window << " " << cmd;
      }
      if (cmd == "plugin:window|start_dragging") {
        EXPECT_EQ(rig.doubles.windows.drags().size(), drags_before + 1);
        EXPECT_EQ(rig.doubles.windows.drags().back(), "main");
      }
    }
  }
}

TEST(Permissions, APayloadThatClaimsAnotherWindowChangesNothing) {
  std::vector<Command> table;
  for (const auto& c : commands()) table.push_back(Command{c.name, Mode::sync, {}, body<counted>});
  // In each row the payload names a window that does hold the grant, while the request comes from
  // one that doesn't. If route took the window from the arguments, the command would be let
  // through.
  struct {
    const char* window;
    const char* cmd;
    const char* args;
  } cases[] = {
      {"main", "picker_close", R"({"window":"picker"})"},
      {"menubar", "scan_start", R"({"window":"main","label":"main"})"},
      {"suggest", "report_get", R"({"window":"menubar"})"},
      {"picker", "plugin:window|start_dragging", R"({"window":"main"})"},
  };
  for (const auto& c : cases) {
    Rig rig;
    g_ran.clear();
    t_running = c.cmd;
    Replies replies;
    route(rig.app, table, Request{c.window, c.cmd, json::parse(c.args).value(), replies.reply()});
    EXPECT_EQ(reply_text(replies.wait(1).at(0)), std::string("error: Command ") + c.cmd + " not allowed by ACL");
    EXPECT_TRUE(g_ran.empty());
    EXPECT_TRUE(rig.doubles.windows.drags().empty());
  }
}

}  // namespace
}  // namespace dustpail::app
