// The hosting service's tool, played by a fake gh script in a tool folder of its own: lookup
// with the trust check, the runner's environment and limits, and the questions asked of it.
#include "core/safety/backup.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/safety/fake_tools.h"
#include "tests/support/support.h"

namespace dustpail::backup {
namespace {

using namespace std::chrono_literals;
using testing::FakeGh;
using testing::World;

// Checks how gh is found, started and understood, with a shell script written by each test as the
// tool and its logs read back afterwards. The World's Env carries home, variables and tool
// folders; fake() puts the script in the only tool folder and must come before tool(), which takes
// the lookup's result unchecked. Table tests write one script that echoes FAKE_ variables, so a
// row changes the answer through the Env alone. The recorded arguments then show what was asked,
// or that nothing was.
class GhTest : public ::testing::Test {
 protected:
  // A fake gh running `body`; the Env's only tool folder is the fake's.
  FakeGh& fake(const std::string& body) {
    // A second call in one test rewrites the script in the same folder, but calls.log and env.log
    // keep their earlier lines, and a reference from the first call no longer holds.
    gh = std::make_unique<FakeGh>(world.home() / "tools", body);
    world.env().tool_dirs = {gh->dir()};
    return *gh;
  }
  fs::path tool() { return *find_gh(world.env()); }

  World world;
  std::unique_ptr<FakeGh> gh;
};

TEST_F(GhTest, FoundOnlyWhenTrustedAndResolved) {
  world.env().tool_dirs = {world.home() / "none"};
  EXPECT_EQ(find_gh(world.env()), std::nullopt);

  fake("echo hi");
  // The file lies outside the tool folder, which keeps only a link to it: the lookup must give the
  // link's target, not the link.
  const fs::path real = world.home() / "real" / "gh-2.40";
  fs::create_directories(real.parent_path());
  fs::rename(gh->path(), real);
  fs::create_symlink(real, gh->path());
  EXPECT_EQ(find_gh(world.env()), fs::canonical(real));

  ::chmod(real.c_str(), 0777);  // anyone may change it now
  // The link is unchanged, so the refusal shows that the mode of the file behind it counts.
  EXPECT_EQ(find_gh(world.env()), std::nullopt);
}

TEST_F(GhTest, RunsInHomeWithTheVariablesRedirectingItRemoved) {
  // The padding shows that both streams are trimmed, and exit 3 that a failing tool still gives a
  // result.
  auto& g = fake("echo '  out  '; echo ' err ' >&2; exit 3");
  // HOME and KEEP_ME must arrive as given and PATH be replaced. The other six could turn gh to
  // another account, host, repository or configuration.
  world.env().vars = {{"HOME", world.home().string()},
                      {"KEEP_ME", "1"},
                      {"PATH", "/somewhere/else"},
                      {"GH_TOKEN", "t1"},
                      {"GITHUB_TOKEN", "t2"},
                      {"GH_ENTERPRISE_TOKEN", "t3"},
                      {"GH_HOST", "evil.example"},
                      {"GH_REPO", "x/y"},
                      {"GH_CONFIG_DIR", "/tmp/elsewhere"}};
  const auto out = run(world.env(), tool(), {"api", "user", "--jq", ".login"}, 20s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "out");
  EXPECT_EQ(out->err, "err");
  EXPECT_EQ(out->code, 3);
  EXPECT_EQ(g.calls(), (std::vector<std::vector<std::string>>{{"api", "user", "--jq", ".login"}}));
  EXPECT_EQ(testing::read_file(gh->dir() / "cwd.log"), fs::canonical(world.home()).string() + "\n");

  const std::string seen = g.env_log();
  for (const char* gone : {"GH_TOKEN=", "GITHUB_TOKEN=", "GH_ENTERPRISE_TOKEN=", "GH_HOST=", "GH_REPO=", "GH_CONFIG_DIR="}) {
    // A name counts only at the start of a line, after a newline here or at the very beginning in
    // the next check, so the tail of a longer name can't match.
    EXPECT_EQ(seen.find(std::string("\n") + gone), std::string::npos) << gone;
    EXPECT_FALSE(seen.starts_with(gone)) << gone;
  }
  // KEEP_ME comes from the Env above; the other three are in no variable set here, so run itself
  // adds them.
  for (const char* set : {"KEEP_ME=1\n", "GH_PROMPT_DISABLED=1\n", "GH_NO_UPDATE_NOTIFIER=1\n", "NO_COLOR=1\n"}) {
    EXPECT_NE(seen.find(set), std::string::npos) << set;
  }
  EXPECT_NE(seen.find("HOME=" + world.home().string() + "\n"), std::string::npos);
  EXPECT_NE(seen.find("PATH=" + gh->dir().string() + ":/usr/bin:/bin\n"), std::string::npos);
  EXPECT_EQ(seen.find("/somewhere/else"), std::string::npos);
}

TEST_F(GhTest, NoHomeMeansNoRun) {
  auto& g = fake("echo octo");
  // Looked up while home is still set, so the refusals below come from the run and not from the
  // lookup.
  const fs::path path = tool();
  world.env().home.reset();
  EXPECT_EQ(run(world.env(), path, {"api", "user", "--jq", ".login"}, 20s), std::nullopt);
  EXPECT_EQ(gh_user(world.env(), path), std::nullopt);
  EXPECT_EQ(repo_state(world.env(), path, "octo", "shop").error(), "GitHub didn't answer. Check your connection and try again.");
  EXPECT_TRUE(g.calls().empty());
}

TEST_F(GhTest, AToolFolderHoldingAColonMeansNoRun) {
  auto& g = fake("echo octo");
  const fs::path path = tool();
  // A colon separates folders in PATH, so this one would be read as /odd and folder. It is added
  // after the lookup, which leaves only the run to refuse.
  world.env().tool_dirs.push_back("/odd:folder");
  EXPECT_EQ(gh_user(world.env(), path), std::nullopt);
  EXPECT_TRUE(g.calls().empty());
}

TEST_F(GhTest, PastTheLimitTheWholeProcessGroupIsKilled) {
  // The pid is written under another name and then moved, so child.pid is never seen half-written.
  // Both sleeps outlast each limit, and killing the shell alone would leave the background one
  // alive.
  auto& g = fake("sleep 60 & echo $! > \"$here/child.pid.new\"; mv \"$here/child.pid.new\" \"$here/child.pid\"; sleep 60");
  // On a busy machine the script may not reach its background start within a short limit;
  // then there is nothing to check yet, so the limit grows until it does.
  for (const auto limit : {300ms, 2000ms, 10000ms}) {
    EXPECT_EQ(run(world.env(), tool(), {"api", "user", "--jq", ".login"}, limit), std::nullopt);
    if (fs::exists(g.dir() / "child.pid")) break;
  }
  ASSERT_TRUE(fs::exists(g.dir() / "child.pid"));
  const pid_t child = std::stoi(testing::read_file(g.dir() / "child.pid"));
  EXPECT_TRUE(testing::ended(child)) << "what gh started outlived the limit";
}

TEST_F(GhTest, ASignalGivesCodeMinusOne) {
  // The shell kills itself, so there is no exit code to report; -1 can't be mistaken for one, as
  // those run from 0 to 255.
  fake("kill -9 $$");
  const auto out = run(world.env(), tool(), {"api", "user", "--jq", ".login"}, 20s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->code, -1);
}

TEST_F(GhTest, LoginMustLookLikeALogin) {
  fake("printf '%s\\n' \"$FAKE_LOGIN\"; exit \"${FAKE_CODE:-0}\"");
  const fs::path path = tool();
  // The longest login accepted: 100 characters pass, and one more makes 101 and is refused.
  const std::string hundred(100, 'a');
  // Dash, dot and underscore are allowed inside; a space, a slash, a letter beyond ASCII or
  // nothing at all is refused. In the last row the login is good but the exit code is 1, and the
  // code decides.
  const struct {
    std::string login;
    std::string code;
    std::optional<std::string> want;
  } cases[] = {
      {"octo-cat.dev_1", "0", "octo-cat.dev_1"},
      {hundred, "0", hundred},
      {hundred + "a", "0", std::nullopt},
      {"", "0", std::nullopt},
      {"octo cat", "0", std::nullopt},
      {"octo/cat", "0", std::nullopt},
      {"öcto", "0", std::nullopt},
      {"octo", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    world.env().vars["FAKE_LOGIN"] = c.login;
    world.env().vars["FAKE_CODE"] = c.code;
    EXPECT_EQ(gh_user(world.env(), path), c.want) << c.login;
  }
  EXPECT_EQ(gh->calls().back(), (std::vector<std::string>{"api", "user", "--jq", ".login"}));
}

TEST_F(GhTest, VisibilityAsksWithTheExactArguments) {
  auto& g = fake("printf '%s\\n' \"$FAKE_ANSWER\"; exit \"${FAKE_CODE:-0}\"");
  const fs::path path = tool();
  // The tool is asked for .private, so the answer is turned round: "true" gives false and "false"
  // gives true. Another spelling or a failing exit code gives no answer rather than a guess.
  const struct {
    std::string answer;
    std::string code;
    std::optional<bool> want;
  } cases[] = {
      {"true", "0", false}, {"false", "0", true}, {"True", "0", std::nullopt},
      {"", "0", std::nullopt}, {"false", "1", std::nullopt}, {"maybe", "0", std::nullopt},
  };
  for (const auto& c : cases) {
    world.env().vars["FAKE_ANSWER"] = c.answer;
    world.env().vars["FAKE_CODE"] = c.code;
    EXPECT_EQ(repo_visibility(world.env(), path, "octo", "shop.web"), c.want) << c.answer << " " << c.code;
  }
  EXPECT_EQ(g.calls().front(),
            (std::vector<std::string>{"api", "--method", "GET", "repos/octo/shop.web", "--jq", ".private"}));

  const std::size_t asked = g.calls().size();
  // A leading dot, a slash, an empty part or 101 characters is refused. A slash would add a
  // segment to the path repos/OWNER/NAME and so ask a different question.
  for (const auto& [owner, repo] : std::vector<std::pair<std::string, std::string>>{
           {".octo", "shop"}, {"octo", ".shop"}, {"oc/to", "shop"}, {"octo", "sh/op"}, {"", "shop"},
           {"octo", std::string(101, 'r')}}) {
    EXPECT_EQ(repo_visibility(world.env(), path, owner, repo), std::nullopt) << owner << "/" << repo;
  }
  EXPECT_EQ(g.calls().size(), asked);  // refused names never reach the tool
}

TEST_F(GhTest, RepoStateFromTheToolsAnswer) {
  auto& g = fake("printf '%s' \"$FAKE_OUT\"; printf '%s' \"$FAKE_ERR\" >&2; exit \"${FAKE_CODE:-0}\"");
  const fs::path path = tool();
  const std::string ours = backup_description();
  // Pinned as plain text because the answers in fake_tools.h spell it out too: changing the
  // description means changing it there as well.
  ASSERT_EQ(ours, "Backed up from my computer by DustPail");
  // A failure is Missing on a 404 or on the unresolved text in either case; otherwise its last
  // non-blank line is shown, with the tab as "?". A success is Reusable only if it is empty,
  // private and carries a known description. The string "true", an absent field or a JSON list
  // falls to Taken, so a doubtful repository is not reused.
  const struct {
    std::string out, err, code;
    std::optional<RepoState> want;
    std::string error;
  } cases[] = {
      {"", "HTTP 404: Not Found (https://api.example/repos/o/r)", "1", RepoState::Missing, ""},
      {"", "GraphQL: COULD NOT RESOLVE to a Repository with the name 'o/r'.", "1", RepoState::Missing, ""},
      {"", "error connecting\n\nsomething\tbroke  \r\n\n  \n", "1", std::nullopt, "GitHub said: something?broke"},
      {"not json", "", "0", std::nullopt, "GitHub's answer didn't make sense."},
      {R"({"isEmpty":true,"isPrivate":true,"description":")" + ours + R"("})", "", "0", RepoState::Reusable, ""},
      // An empty backup repository an earlier build made, before it named the machine "computer".
      {R"({"isEmpty":true,"isPrivate":true,"description":"Backed up from my Mac by DustPail"})", "", "0",
       RepoState::Reusable, ""},
      {R"({"isEmpty":true,"isPrivate":true,"description":"mine"})", "", "0", RepoState::Taken, ""},
      {R"({"isEmpty":false,"isPrivate":true,"description":")" + ours + R"("})", "", "0", RepoState::Taken, ""},
      {R"({"isEmpty":true,"isPrivate":"true","description":")" + ours + R"("})", "", "0", RepoState::Taken, ""},
      {R"({"isEmpty":true,"description":")" + ours + R"("})", "", "0", RepoState::Taken, ""},
      {R"([1,2])", "", "0", RepoState::Taken, ""},
  };
  for (const auto& c : cases) {
    world.env().vars["FAKE_OUT"] = c.out;
    world.env().vars["FAKE_ERR"] = c.err;
    world.env().vars["FAKE_CODE"] = c.code;
    const auto got = repo_state(world.env(), path, "octo", "shop");
    if (c.want) {
      // The message is built only when the assertion fails, so error() isn't asked of a result
      // that holds a value.
      ASSERT_TRUE(got.has_value()) << c.out << c.err << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.out;
    } else {
      ASSERT_FALSE(got.has_value()) << c.out << c.err;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  EXPECT_EQ(g.calls().front(),
            (std::vector<std::string>{"repo", "view", "octo/shop", "--json", "isEmpty,description,isPrivate"}));
}

TEST(GhLastLine, Table) {
  const std::string long_line(300, 'x');
  // The last line with something in it counts, trimmed: "one\r\ntwo\r\n" gives "two" without its
  // carriage return. Text with nothing but blanks gives an empty string, and 300 characters are
  // cut to 240.
  const struct {
    std::string in, want;
  } cases[] = {
      {"first\nlast\n\n  \n", "last"},
      {"  \n\t\n", ""},
      {"", ""},
      {"one\r\ntwo\r\n", "two"},
      {long_line, std::string(240, 'x')},
      {"a\tb", "a?b"},
      {"  padded  ", "padded"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_line(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace dustpail::backup
