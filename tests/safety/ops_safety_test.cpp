// dpcore's guard and agent-undo operations end to end, in a test world's home.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;

// Takes dpcore's guard commands and its agent-undo commands through a life cycle, with later steps
// relying on the state that earlier ones left in the test world. The guard is turned on, loses its
// hook file, is repaired and is turned off again. The undo is planned, applied, looked up and put
// back in one repository. Answers are compared as JSON, and the files are looked at where a
// command had to change them.
TEST(OpsSafety, GuardOperations) {
  t::World w;
  EXPECT_EQ(t::dpcore(w, {"guard-status"})["on"], false);
  const auto on = t::dpcore(w, {"guard-on"});
  EXPECT_EQ(on.dump(), R"({"blocked":0,"damaged":false,"last":null,"on":true,"other":null})");
  // false means that nothing needed repair; once the hook is deleted, the same command answers
  // true.
  EXPECT_EQ(t::dpcore(w, {"guard-repair"}), false);
  fs::remove(w.state() / "hooks" / "pre-commit");
  EXPECT_EQ(t::dpcore(w, {"guard-status"})["damaged"], true);
  EXPECT_EQ(t::dpcore(w, {"guard-repair"}), true);
  EXPECT_TRUE(fs::exists(w.state() / "hooks" / "pre-commit"));
  EXPECT_EQ(t::dpcore(w, {"guard-off"})["on"], false);
  EXPECT_EQ(t::read_file(w.home() / ".gitconfig").find("hooksPath"), std::string::npos);
}

TEST(OpsSafety, AgentUndoOperations) {
  t::World w;
  t::GitRepo r(w.home() / "project");
  r.configure("[user]\n\tname = Test\n\temail = test@example.com\n");
  const std::string c0 = r.commit("start", 1'700'000'000, {{"a.txt", "a\n"}});
  t::write_file(r.path() / "new.txt", "n\n");
  const std::string dir = r.path().string();

  // The moment is 500 seconds after the commit, so the untracked file is all there is to undo.
  const auto plan = t::dpcore(w, {"agent-undo-plan", dir, "1700000500"});
  EXPECT_EQ(plan["changes"], nlohmann::json::array({"?? new.txt"}));
  EXPECT_EQ(plan["blocked"], nullptr);
  std::string err;
  t::dpcore(w, {"agent-undo-plan", dir, "soon"}, 1, &err);
  EXPECT_EQ(err, "\"soon\" isn't a number of seconds since 1970.\n");

  EXPECT_EQ(t::dpcore(w, {"agent-undo-last", dir}), nullptr);
  const auto record = t::dpcore(w, {"agent-undo-apply", dir, "1700000500"});
  EXPECT_EQ(record["head_before"], c0);
  EXPECT_FALSE(fs::exists(r.path() / "new.txt"));
  EXPECT_EQ(t::dpcore(w, {"agent-undo-last", dir}), record);

  EXPECT_EQ(t::dpcore(w, {"agent-undo-restore", dir}), "Put back: the commits and changes are where they were.");
  EXPECT_TRUE(fs::exists(r.path() / "new.txt"));
  // Putting back uses up the record, so a second restore has nothing to work on.
  EXPECT_EQ(t::dpcore(w, {"agent-undo-last", dir}), nullptr);
  t::dpcore(w, {"agent-undo-restore", dir}, 1, &err);
  EXPECT_EQ(err, "Nothing to put back in this project.\n");
}

}  // namespace
}  // namespace dustpail
