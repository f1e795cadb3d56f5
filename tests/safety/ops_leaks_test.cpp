// The leak operations of dpcore end to end: a check over real repositories, the saved report,
// the fix prompt, remote addresses and the fake gh through "--tools". No output ever holds a
// key's value.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/cache.h"
#include "tests/safety/fake_tools.h"
#include "tests/support/dpcore.h"
#include "tests/support/fake_keys.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json

// Runs dpcore's leak and remote commands and checks their answers, error sentences and saved
// report. run_dpcore() puts the JSON and the trimmed error text into a Ran, and project() makes
// the entries of a scan that one test saves itself, so that leaks-check without a path has
// something to go over. leaks-check stores the report that leaks-get and leaks-prompt then work
// from, so the order of the commands is part of what is tested. For questions about GitHub, a
// shell script stands in for gh.
struct Ran {
  nl::json out;
  std::string err;
};

// dpcore's answer (null when it failed), its exit code and its error sentence.
Ran run_dpcore(const t::World& w, const std::vector<std::string>& args, int want_exit = 0) {
  Ran r;
  r.out = t::dpcore(w, args, want_exit, &r.err);
  while (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
  return r;
}

// The entry's id and name are both the folder's name. git is switched on here, so a caller that
// wants a plain folder has to switch it off afterwards.
model::Project project(const fs::path& path, bool linked_worktree) {
  model::Project p;
  p.id = path.filename().string();
  p.name = path.filename().string();
  p.path = path.string();
  p.flags.git = true;
  p.flags.linked_worktree = linked_worktree;
  return p;
}

TEST(DpcoreLeaks, CheckGetAndPrompt) {
  t::World w;
  const std::string key = t::fake_key_of_row(1);
  t::GitRepo shop(w.home() / "code" / "shop");
  // Two kinds of finding: config.js has a key in its text, while prod.env holds just A=1 and is
  // still reported as a .env file.
  shop.commit("one", 1'700'000'000, {{"config.js", "key = '" + key + "'\n"}, {"prod.env", "A=1\n"}});

  // With no report yet, leaks-get succeeds with null, while leaks-prompt fails with a sentence.
  Ran r = run_dpcore(w, {"leaks-get"});
  EXPECT_EQ(r.out, nullptr);
  r = run_dpcore(w, {"leaks-prompt", shop.path().string()}, 1);
  EXPECT_EQ(r.err, "Check your projects first.");
  // Without a path the check goes over the saved scan, and this world has none so far.
  r = run_dpcore(w, {"leaks-check"}, 1);
  EXPECT_EQ(r.err, "Scan your projects first, then try again.");

  // std::filesystem gives an empty filename() for a path that ends in a slash, so the name
  // expected below covers that case too.
  r = run_dpcore(w, {"leaks-check", shop.path().string() + "/"});
  EXPECT_EQ(r.out.dump().find(key), std::string::npos);
  ASSERT_EQ(r.out["projects"].size(), 1u);
  EXPECT_EQ(r.out["projects"][0]["name"], "shop");
  EXPECT_EQ(r.out["projects"][0]["findings"],
            nl::json::parse(R"([{"file":"config.js","kind":"AWS key","severity":"high","in_current_files":true},)"
                        R"({"file":"prod.env","kind":".env file","severity":"high","in_current_files":true}])"));
  // The stored report must read back equal to the one just returned.
  EXPECT_EQ(run_dpcore(w, {"leaks-get"}).out, r.out);
  EXPECT_EQ(t::read_file(w.state() / "leaks.json").find(key), std::string::npos);

  const std::string path = r.out["projects"][0]["path"];
  r = run_dpcore(w, {"leaks-prompt", path});
  ASSERT_TRUE(r.out.is_string());
  // The kinds are named with .env file first, although the findings list the AWS key first.
  EXPECT_TRUE(r.out.get<std::string>().starts_with("These files in this git repo contain secrets (.env file, AWS key)"));
  EXPECT_EQ(r.out.get<std::string>().find(key), std::string::npos);
  r = run_dpcore(w, {"leaks-prompt", path + "/"}, 1);  // paths match exactly
  EXPECT_EQ(r.err, "That project had nothing to fix.");
}

TEST(DpcoreLeaks, CheckOverTheSavedScanLeavesLinkedWorktreesOut) {
  t::World w;
  t::GitRepo main(w.home() / "code" / "main");
  main.commit("one", 1'700'000'000, {{".env", "A=1\n"}});
  // The side worktree checks out the same commit, so checking it as well would report the same
  // .env twice.
  main.git({"worktree", "add", "-q", "-b", "side", (w.home() / "code" / "side").string()});
  model::ScanReport scan;
  scan.projects = {project(main.path(), false), project(w.home() / "code" / "side", true)};
  model::Project plain = project(w.home() / "code" / "plain", false);
  // No folder is made for plain; the check has to drop it by its flag. Of the three entries just
  // main is left, hence checked is 1.
  plain.flags.git = false;
  scan.projects.push_back(plain);
  state::save_cache(w.env(), scan);

  const Ran r = run_dpcore(w, {"leaks-check"});
  EXPECT_EQ(r.out["checked"], 1);
  ASSERT_EQ(r.out["projects"].size(), 1u);
  EXPECT_EQ(r.out["projects"][0]["path"], main.path().string());
  EXPECT_EQ(r.out["sigs"].size(), 1u);
}

TEST(DpcoreLeaks, RemotesAndTheHostingTool) {
  t::World w;
  EXPECT_EQ(run_dpcore(w, {"parse-remote", "git@github.com:octo/shop.git"}).out,
            nl::json::parse(R"({"host":"github.com","owner":"octo","repo":"shop"})"));
  EXPECT_EQ(run_dpcore(w, {"parse-remote", "../elsewhere"}).out, nl::json::parse(R"({"host":"local","owner":null,"repo":null})"));

  // The script compares the whole argument line, so another flag or another order falls through to
  // exit 2.
  t::FakeGh gh(w.home() / "tools", R"(case "$*" in
  "api user --jq .login") echo octo ;;
  "api --method GET repos/octo/pub --jq .private") echo false ;;
  "repo view octo/gone --json isEmpty,description,isPrivate") echo "HTTP 404: Not Found" >&2; exit 1 ;;
  "repo view octo/mine --json isEmpty,description,isPrivate") echo '{"isEmpty":true,"isPrivate":true,"description":"Backed up from my computer by DustPail"}' ;;
  "repo view octo/busy --json isEmpty,description,isPrivate") echo "rate limited" >&2; exit 1 ;;
  *) exit 2 ;;
esac)");
  const std::string tools = gh.dir().string();
  EXPECT_EQ(run_dpcore(w, {"gh-user", "--tools", tools}).out, "octo");
  // Having no gh at all is an answer here, null with exit code 0, and not an error.
  EXPECT_EQ(run_dpcore(w, {"gh-user", "--tools", (w.home() / "none").string()}).out, nullptr);
  // The question to gh is whether the repository is private; its false comes back as true, for
  // public.
  EXPECT_EQ(run_dpcore(w, {"gh-visibility", "--tools", tools, "octo", "pub"}).out, true);
  // No case matches other, so gh exits with 2 and the visibility is null, which keeps unknown
  // apart from private.
  EXPECT_EQ(run_dpcore(w, {"gh-visibility", "--tools", tools, "octo", "other"}).out, nullptr);
  EXPECT_EQ(run_dpcore(w, {"gh-repo-state", "--tools", tools, "octo", "gone"}).out, "missing");
  EXPECT_EQ(run_dpcore(w, {"gh-repo-state", "--tools", tools, "octo", "mine"}).out, "reusable");
  // The 404 above was an answer, missing; a failure of another kind is an error that passes on
  // gh's words.
  const Ran busy = run_dpcore(w, {"gh-repo-state", "--tools", tools, "octo", "busy"}, 1);
  EXPECT_EQ(busy.err, "GitHub said: rate limited");
  // gh could take a name with leading dashes as an option, so it is refused before gh starts.
  const Ran dash = run_dpcore(w, {"gh-repo-state", "--tools", tools, "--help", "x"}, 1);
  EXPECT_EQ(dash.err, "That isn't a name GitHub can have.");
  // Six is one call for gh-user, two for gh-visibility and three for gh-repo-state.
  EXPECT_EQ(gh.calls().size(), 6u);  // the refused name never reached gh
}

}  // namespace
}  // namespace dustpail
