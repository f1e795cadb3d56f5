// The backup operations of dpcore end to end: the preview with its plan through a fake gh,
// and the run whose upload is a local push into a bare repository.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "tests/safety/fake_tools.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Drives dpcore's backup-preview and backup-run commands against a small repository and compares
// their JSON, their error sentences and what they leave behind. The fixture builds a test world, a
// fake gh and a project with one commit; the tests reach dpcore through run(), which returns the
// JSON and keeps the error text in err. The --tools option points dpcore at the fake gh, and
// --push-into at a local bare repository, so the pushed commit can be read back with git. Order
// matters in the second test: the first run gives the project a remote, and the next refusal rests
// on that.
constexpr std::int64_t kWhen = 1'700'000'000;

class DpcoreBackup : public ::testing::Test {
 protected:
  // The fake gh keeps its state in files. The login file makes it answer as octo, the owner in
  // octo/shop, and removing it later turns the preview into not_logged_in.
  DpcoreBackup() : gh(w.home() / "tools", t::kBackupGhBody), shop(w.home() / "code" / "shop") {
    fs::create_directories(gh.dir() / "state" / "repos" / "octo");
    t::write_file(gh.dir() / "state" / "login", "octo\n");
    head = shop.commit("first", kWhen, {{"app.js", "1\n"}});
  }

  // dpcore's answer with its keys in written order (null when it failed), and its error.
  ordered_json run(const std::vector<std::string>& args, int want_exit = 0) {
    // Cleared so that an earlier call's error can't be taken for this one's.
    err.clear();
    auto out = t::dpcore_ordered(w, args, want_exit, &err);
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return out;
  }

  // Members are built in this order, so w must stand before gh and shop, whose paths come from
  // w.home().
  t::World w;
  t::FakeGh gh;
  t::GitRepo shop;
  std::string head;
  std::string err;
};

// ordered_json keeps keys as written, where nlohmann::json would sort them, so comparing this list
// checks the order too.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST_F(DpcoreBackup, PreviewGivesThePreviewAndThePlan) {
  const std::string tools = gh.dir().string();
  const ordered_json out = run({"backup-preview", "--tools", tools, shop.path().string()});
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"preview", "plan"}));
  EXPECT_EQ(keys_of(out["preview"]),
            (std::vector<std::string>{"project", "path", "repo", "branch", "commits", "uncommitted", "blocked"}));
  EXPECT_EQ(out["preview"], ordered_json::parse(R"({"project":"shop","path":")" + shop.path().string() +
                                                R"(","repo":"octo/shop","branch":"main","commits":1,)"
                                                R"("uncommitted":0,"blocked":null})"));
  EXPECT_EQ(keys_of(out["plan"]),
            (std::vector<std::string>{"path", "project", "owner", "repo_name", "branch", "gh", "reuse"}));
  // canonical() resolves symbolic links, so the plan is expected to hold the tool's real path.
  EXPECT_EQ(out["plan"]["gh"], fs::canonical(gh.path()).string());
  EXPECT_EQ(out["plan"]["reuse"], false);

  // The given name stays as typed in project, while the repository name is made from it: "My
  // Shop!" becomes My-Shop.
  const ordered_json named = run({"backup-preview", "--tools", tools, shop.path().string(), "My Shop!"});
  EXPECT_EQ(named["preview"]["project"], "My Shop!");
  EXPECT_EQ(named["preview"]["repo"], "octo/My-Shop");
  EXPECT_EQ(named["plan"]["repo_name"], "My-Shop");

  fs::remove(gh.dir() / "state" / "login");
  const ordered_json blocked = run({"backup-preview", "--tools", tools, shop.path().string()});
  EXPECT_EQ(blocked["preview"]["blocked"], ordered_json::parse(R"({"kind":"not_logged_in"})"));
  EXPECT_EQ(blocked["plan"], nullptr);
  // The calls of the three previews are checked together: none of them may create a repository.
  for (const auto& call : gh.calls()) EXPECT_FALSE(call.size() >= 2 && call[0] == "repo" && call[1] == "create");
}

TEST_F(DpcoreBackup, RunPushesIntoTheBareRepository) {
  const fs::path bare = w.home() / "remote.git";
  t::run_command({"/usr/bin/git", "init", "-q", "--bare", bare.string()}, std::nullopt, t::git_env());
  const std::string tools = gh.dir().string();

  const ordered_json done = run({"backup-run", "--tools", tools, "--push-into", bare.string(), shop.path().string()});
  EXPECT_EQ(done, ordered_json::parse(R"({"url":"https://github.com/octo/shop","repo":"octo/shop"})"));
  // Read from the bare repository itself, so it proves that the commit arrived and not just that
  // dpcore reported success.
  const auto pushed = t::run_command({"/usr/bin/git", "-C", bare.string(), "rev-parse", "refs/heads/main"});
  EXPECT_EQ(text::trim(pushed.out), head);
  // origin gets the GitHub address although the commits went to the bare folder.
  EXPECT_EQ(shop.git({"config", "remote.origin.url"}), "https://github.com/octo/shop.git\n");
  EXPECT_TRUE(fs::exists(w.state() / "backups.jsonl"));

  // Now it has a remote: the preview's refusal is the run's error.
  EXPECT_EQ(run({"backup-run", "--tools", tools, "--push-into", bare.string(), shop.path().string()}, 1), nullptr);
  EXPECT_EQ(err, "This project already has a remote. Push to it with git instead.");

  t::GitRepo other(w.home() / "code" / "other");
  other.commit("first", kWhen, {{"a.txt", "a\n"}});
  // The folder exists but holds no gh, which is what leads to no_gh.
  const fs::path no_tools = w.home() / "no-tools";
  fs::create_directories(no_tools);
  EXPECT_EQ(run({"backup-run", "--tools", no_tools.string(), "--push-into", bare.string(), other.path().string()}, 1),
            nullptr);
  EXPECT_EQ(err, "no_gh");

  EXPECT_EQ(run({"backup-run", "--tools", tools, other.path().string()}, 1), nullptr);
  EXPECT_EQ(err, "Usage: dpcore backup-run [--tools DIR] --push-into BARE PATH [NAME]");
}

}  // namespace
}  // namespace dustpail
