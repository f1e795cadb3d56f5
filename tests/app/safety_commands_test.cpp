// The Safety room's commands through tools/cmdhost: the leak check on its own thread and flag,
// the fix prompt, the page links, the commit guard, the backup (a fake gh in cmdhost's tool
// folder, the upload pushed into a local bare repository) and the agent undo, on real
// repositories made here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/agent_undo.h"
#include "app/commands/safety.h"
#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/scan/keys.h"
#include "tests/app/cmdhost.h"
#include "tests/clean/fixture.h"
#include "tests/safety/fake_tools.h"
#include "tests/support/fake_keys.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;
namespace t = dustpail::testing;

// These two refusals are compared word for word in rows of the backup and undo tests, next to the
// codes "busy" and "used_token". A change of wording in the app has to be made here as well.
constexpr const char* kBusy = "DustPail is already working on something. Wait for it to finish.";
constexpr const char* kUsed = "This preview was already used or replaced. Look at it again before going ahead.";

// A fake key of the key table's row with that label, built here and never printed.
std::string fake_key_of(std::string_view label) {
  // The row is looked up by its label and not by a fixed index, so reordering the key table
  // doesn't change which key a test gets. The index found is what selects the row for the fake
  // key.
  for (std::size_t i = 0; i < leaks::PATTERNS.size(); ++i) {
    if (leaks::PATTERNS[i].label == label) return t::fake_key_of_row(i, 7);
  }
  // ADD_FAILURE marks the test as failed but doesn't leave the function, and the ASSERT macros
  // can't be used in a function that returns a value. That is why a return has to follow.
  ADD_FAILURE() << "no row " << label;
  return {};
}

// A repository with a committer identity of its own, so stash and commit work in it.
t::GitRepo repo_at(const fs::path& dir) {
  t::GitRepo r(dir);
  r.configure("[user]\n\tname = Test\n\temail = test@example.com\n");
  return r;
}

// The flags are set by hand and nothing here looks at the disk, so the folder doesn't need to
// exist: the linked worktree in the leak check test is never created. unpushed starts as true so
// that a finished backup has something to turn to false.
model::Project git_project(const fs::path& dir) {
  auto p = t::project_record(dir, model::State::Alive);
  p.flags.git = true;
  p.flags.unpushed = true;
  return p;
}

// Takes the place of a scan: the commands read their project list from this saved report. Calling
// it again replaces the whole report, which the backup tests use to change a project between a
// preview and its run.
void save_scan(const t::World& world, std::vector<model::Project> projects) {
  model::ScanReport report;
  report.projects = std::move(projects);
  state::save_cache(world.env(), report);
}

std::string global_hooks_path(const t::World& world) {
  // HOME points at the test's own home and GIT_CONFIG_NOSYSTEM leaves out the machine's system
  // settings, so the developer's configuration can't leak into the result. git prints nothing when
  // the key isn't set, so an empty string here means "no hooks path".
  const auto r = t::run_command({"/usr/bin/git", "config", "--global", "--get", "core.hooksPath"}, std::nullopt,
                                {{"HOME", world.home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  return std::string(text::trim(r.out));
}

// ---- Leak check -----------------------------------------------------------------------------

TEST(SafetyCommands, LeakCheckRefusalsBeforeAnyScanOrReport) {
  // The world holds no saved scan and no saved report. The three commands differ in that state:
  // the check and the prompt are refused, each with its own sentence, while leaks_get succeeds
  // with null.
  t::World world;
  CmdHost host(world);
  expect_rows(host, {
      {"main", "leaks_check", Json::object(), nullptr, "Scan your projects first, then try again."},
      {"main", "leaks_get", Json::object(), nullptr},
      {"main", "leaks_prompt", {{"path", "/x"}}, nullptr, "Check your projects first."},
  });
}

TEST(SafetyCommands, LeakCheckListsGitProjectsRunsOnceAtATimeAndSavesTheReport) {
  t::World world;
  const auto code = world.home() / "code";
  // The key is put together at run time and kept in a variable because the test later searches the
  // events and the prompt for it.
  const std::string key = fake_key_of("OpenAI key");
  auto leaky = repo_at(code / "leaky");
  leaky.commit("add config", t::now_seconds() - 3600, {{"config.js", "const k = \"" + key + "\";\n"}});
  auto clean = repo_at(code / "clean");
  clean.commit("first", t::now_seconds() - 3600, {{"a.txt", "a\n"}});
  auto other = repo_at(code / "other");
  other.commit("first", t::now_seconds() - 3600, {{"b.txt", "b\n"}});
  fs::create_directories(code / "plain");
  // This record doesn't get the git flag that git_project sets, so it has to drop out of the check
  // list.
  auto plain = t::project_record(code / "plain", model::State::Alive);
  auto worktree = git_project(code / "leaky-wt");
  worktree.flags.linked_worktree = true;
  // Five records go in and three are to be checked: plain has no git flag and leaky-wt is a linked
  // worktree. The order leaky, clean, other is the order in which the list must come back.
  save_scan(world, {git_project(leaky.path()), plain, worktree, git_project(clean.path()), git_project(other.path())});

  // The check list: git projects that are not linked worktrees, in report order.
  const auto list = check_list(*state::read_cache(world.env()));
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"leaky", "clean", "other"}));

  CmdHost host(world);
  // Two checks asked at once: one starts, the other is refused and leaves it alone.
  host.send(request(1, "main", "leaks_check"));
  host.send(request(2, "main", "leaks_check"));
  // Either request may get the running flag first, so both outcomes are accepted below: 1 starts
  // and 2 is refused, or the other way round. What isn't accepted is two starts or two refusals.
  const Json a = host.answer(1), b = host.answer(2);
  // The error part is taken out of a reply with a throwaway id, so it can be put under whichever
  // id turns out to be the refused one.
  const Json refused = err(0, "A check is already running.")["error"];
  EXPECT_TRUE((a == ok(1) && b == err(2, refused)) || (b == ok(2) && a == err(1, refused))) << a << b;
  // The ok above says no more than that the check has started. Its result comes later, as the
  // payload of this event.
  const auto done = host.take_event("leaks://done");
  ASSERT_TRUE(done.is_object()) << done;

  // The test clock stands still: the first progress and the last, in that order.
  std::vector<Json> progress;
  for (const auto& e : host.events) {
    if (e["event"] == "leaks://progress") progress.push_back(e["payload"]);
  }
  // Three projects give two events: the one for the first project goes out, the second is held
  // back because no time has passed since, and the last goes out regardless.
  ASSERT_EQ(progress.size(), 2u) << Json(progress);
  // Comparing the text and not the fields pins the order of the keys too. The 20 characters are
  // exactly the "done" and "total" parts, and what follows them is left open.
  EXPECT_EQ(json::compact(progress[0]).substr(0, 20), R"({"done":1,"total":3,)");
  EXPECT_EQ(progress[1]["done"], 3);
  EXPECT_EQ(progress[1]["total"], 3);
  EXPECT_EQ(host.order.back(), "leaks://done");

  const Json& report = done["payload"];
  // "checked" counts the projects looked at, while "projects" lists those with findings: 3
  // checked, 1 listed, since clean and other hold no key.
  EXPECT_EQ(report["checked"], 3);
  ASSERT_EQ(report["projects"].size(), 1u);
  EXPECT_EQ(report["projects"][0]["path"], leaky.path().string());
  EXPECT_EQ(report["projects"][0]["findings"][0]["kind"], "OpenAI key");
  EXPECT_EQ(report["projects"][0]["findings"][0]["file"], "config.js");
  // No key value in any line cmdhost wrote.
  for (const auto& e : host.events) EXPECT_EQ(json::compact(e).find(key), std::string::npos);

  // The saved report is what leaks_get answers; a new check starts after "leaks://done".
  EXPECT_EQ(host.call(request(3, "main", "leaks_get")), ok(3, report));
  EXPECT_EQ(host.call(request(4, "main", "leaks_check")), ok(4));
  // Waiting for the second check to end keeps it from overlapping with the prompts below, which
  // depend on the saved report.
  ASSERT_TRUE(host.take_event("leaks://done").is_object());

  // The prompt is found by the exact path only.
  const Json prompt = host.call(request(5, "main", "leaks_prompt", {{"path", leaky.path().string()}}));
  ASSERT_TRUE(prompt["ok"].get<bool>()) << prompt;
  // The prompt has to say where the key is without repeating it, since its text is meant to be
  // passed on.
  EXPECT_NE(prompt["value"].get<std::string>().find("config.js"), std::string::npos);
  EXPECT_EQ(prompt["value"].get<std::string>().find(key), std::string::npos);
  // A path with a slash added gets the same refusal as a project without findings, so the lookup
  // compares the text of the path as it stands. The rows take their ids from 6, after the five
  // used above.
  expect_rows(host, {
      {"main", "leaks_prompt", {{"path", leaky.path().string() + "/"}}, nullptr, "That project had nothing to fix."},
      {"main", "leaks_prompt", {{"path", clean.path().string()}}, nullptr, "That project had nothing to fix."},
  }, 6);
}

TEST(SafetyCommands, ALeakCheckOverNoGitProjectStillEndsWithDone) {
  t::World world;
  fs::create_directories(world.home() / "plain");
  save_scan(world, {t::project_record(world.home() / "plain", model::State::Alive)});
  CmdHost host(world);
  // A saved scan without any git project is not the same as no scan at all: the check is accepted
  // here, while the earlier test gets a refusal.
  EXPECT_EQ(host.call(request(1, "main", "leaks_check")), ok(1));
  const auto done = host.take_event("leaks://done");
  // The page learns from this event that the check is over, so it must come even for an empty
  // list, with a zero and an empty array and not with null.
  EXPECT_EQ(done["payload"]["checked"], 0);
  EXPECT_EQ(done["payload"]["projects"], Json::array());
}

// ---- Links ----------------------------------------------------------------------------------

TEST(SafetyCommands, OnlyTheKeyPagesAndRepoLinksOpen) {
  t::World world;
  CmdHost host(world);
  const auto& pages = key_pages();
  // The number is pinned on purpose: a page added to or taken from the table makes this test fail
  // until someone looks at it and changes the count.
  ASSERT_EQ(pages.urls.size(), 9u);
  ASSERT_EQ(pages.github_host, "github.com");
  std::vector<Row> rows;
  Json opened = Json::array();
  for (const auto& url : pages.urls) {
    // Each address is tried three times: as it stands, with "/" and with a query. With 9 pages
    // that makes 27 rows, of which 9 open something, so the match must be on the whole text and
    // not on a prefix.
    rows.push_back({"main", "open_key_page", {{"url", url}}});
    opened.push_back({{"kind", "uri"}, {"target", url}});
    rows.push_back({"main", "open_key_page", {{"url", url + "/"}}, nullptr, "That page can't be opened from here."});
    rows.push_back({"main", "open_key_page", {{"url", url + "?x=1"}}, nullptr, "That page can't be opened from here."});
  }
  const char* kOnly = "Only github.com links open from here.";
  const char* kNotRepo = "That isn't a repo link.";
  // The error depends on where an address fails. A wrong scheme, a host in other letters or a
  // longer host name gives kOnly; the right start with something other than one repository behind
  // it gives kNotRepo. The host rows show that the comparison respects case and doesn't stop at
  // "github.com" without its slash.
  const std::vector<std::pair<std::string, const char*>> github = {
      {"https://github.com/octo/shop", nullptr},
      {"https://github.com/octo/", nullptr},            // one name and a trailing slash
      {"https://github.com/octo/shop/issues", kNotRepo},
      {"https://github.com/octo/shop?tab=1", kNotRepo},
      {"https://github.com/octo", kNotRepo},
      {"https://github.com/octo/sh op", kNotRepo},
      {"http://github.com/octo/shop", kOnly},
      {"https://GitHub.com/octo/shop", kOnly},
      {"https://github.com.evil.example/a/b", kOnly},
      {"https://github.com/", kNotRepo},                 // a rest of nothing: no "/" in it
      {"javascript:alert(1)", kOnly},
  };
  for (const auto& [url, error] : github) {
    rows.push_back({"main", "open_github", {{"url", url}}, nullptr, error});
    // A null error means the link is accepted, so it must also turn up among the opened ones. The
    // rows run in order, which lets the expected list be built in the same loop.
    if (!error) opened.push_back({{"kind", "uri"}, {"target", url}});
  }
  expect_rows(host, rows);
  // Comparing the complete list also covers the refusals: a refused address that was opened anyway
  // would show up here as an extra entry.
  EXPECT_EQ(host.log()["opened"], opened);
}

// ---- Commit guard ---------------------------------------------------------------------------

TEST(SafetyCommands, GuardAsksBothWaysAndGitsGlobalSettingFollowsTheAnswer) {
  t::World world;
  CmdHost host(world);
  const std::string hooks = (world.state() / "hooks").string();
  // The whole status is compared, so "on" is made as a copy of "off" with one field changed.
  // Turning the guard on must not disturb the other fields.
  const Json off = {{"on", false}, {"other", nullptr}, {"blocked", 0}, {"last", nullptr}, {"damaged", false}};
  Json on = off;
  on["on"] = true;
  EXPECT_EQ(host.call(request(1, "main", "guard_status")), ok(1, off));

  struct Step {
    bool on;
    const char* answer;
    Json reply;
    std::string setting;
  };
  // The steps build on each other and can't be reordered. Setting after each one: empty after the
  // declined "on", the hooks folder after the accepted one, still the hooks folder after the
  // declined "off", empty again after the accepted one.
  const std::vector<Step> steps = {
      {true, "no", err(0, "Cancelled. Nothing changed.", "cancelled"), ""},
      {true, "yes", ok(0, on), hooks},
      {false, "no", err(0, "Cancelled. Nothing changed.", "cancelled"), hooks},
      {false, "yes", ok(0, off), ""},
  };
  int id = 10;
  for (const auto& s : steps) {
    host.confirm(s.answer);
    Json want = s.reply;
    // The replies in the table carry the id 0, which is replaced by the real one before the
    // comparison.
    want["id"] = id;
    EXPECT_EQ(host.call(request(id, "main", "guard_set", {{"on", s.on}})), want) << s.on << s.answer;
    // git is asked directly, so a reply that claims a change that never reached git's global
    // settings would be caught.
    EXPECT_EQ(global_hooks_path(world), s.setting) << s.on << s.answer;
    ++id;
  }
  const auto confirms = host.log()["confirms"];
  // Turning on and turning off both ask, and a declined question counts as well: four steps, four
  // questions.
  ASSERT_EQ(confirms.size(), 4u);
  // The message is taken from guard_confirmation here, so this comparison shows which text reaches
  // the dialog but not what it says. The two searches below pin the parts that matter.
  EXPECT_EQ(confirms[0], json::Json({{"title", "Turn on Leak guard?"},
                                     {"message", guard_confirmation(true).message},
                                     {"button", "Turn on"}}));
  EXPECT_NE(confirms[0]["message"].get<std::string>().find("~/.dustpail/hooks"), std::string::npos);
  EXPECT_NE(confirms[0]["message"].get<std::string>().find("\n\nTurn it off here before deleting DustPail's data. "
                                                           "From a terminal: dustpail guard off"),
            std::string::npos);
  EXPECT_EQ(confirms[3], json::Json({{"title", "Turn off Leak guard?"},
                                     {"message", "Commits won't be checked any more. git's settings go back to how "
                                                 "they were."},
                                     {"button", "Turn off"}}));
}

// ---- Backup ---------------------------------------------------------------------------------

class BackupCommands : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, whatever this list says. The other
  // three are built from world.home(), so world has to stay the first of them.
  BackupCommands()
      : gh(world.home() / "tools", t::kBackupGhBody),
        shop(repo_at(world.home() / "code" / "shop")),
        bare(world.home() / "remote.git") {
    fs::create_directories(gh.dir() / "state" / "repos" / "octo");
    // The fake gh takes this file as the account that is logged in: "octo" becomes the owner in
    // "octo/shop", and a test that deletes the file gets the "not_logged_in" blocker.
    t::write_file(gh.dir() / "state" / "login", "octo\n");
    head = shop.commit("first", t::now_seconds() - 3600, {{"app.js", "1\n"}});
    // The upload target is a bare repository because git by default refuses a push to the branch
    // that is checked out in an ordinary one.
    t::run_command({"/usr/bin/git", "init", "-q", "--bare", bare.string()}, std::nullopt, t::git_env());
  }
  std::vector<std::string> options() const { return {"--tools", gh.dir().string(), "--push-into", bare.string()}; }

  t::World world;
  t::FakeGh gh;
  t::GitRepo shop;
  fs::path bare;
  // The commit id of the first commit in shop. A finished backup has to leave main in the bare
  // repository at this id.
  std::string head;
};

TEST_F(BackupCommands, PreviewRefusalsAndBlockersGiveNoToken) {
  // This host starts before any scan is saved, so the first row meets the refusal for a missing
  // scan. The save_scan further down must stay behind that row.
  CmdHost host(world, {}, options());
  expect_rows(host, {{"main", "backup_preview", {{"path", shop.path().string()}}, nullptr,
                         "Scan your projects first, then try again."}});

  auto secrets = repo_at(world.home() / "code" / "secrets");
  secrets.commit("env", t::now_seconds() - 3600, {{".env", "A=1\n"}});
  auto pushed = repo_at(world.home() / "code" / "pushed");
  pushed.commit("first", t::now_seconds() - 3600, {{"a.txt", "a\n"}});
  // The address is never contacted. It gives the repository an origin that the saved record
  // doesn't mention, so the preview has to ask the repository itself to find the blocker.
  pushed.git({"remote", "add", "origin", "https://example.com/a/b.git"});
  save_scan(world, {git_project(shop.path()), git_project(secrets.path()), git_project(pushed.path())});

  auto preview = [&](const fs::path& p) {
    // The same id can serve each preview because the calls wait for their answer one after the
    // other.
    return host.call(request(1, "main", "backup_preview", {{"path", p.string()}}));
  };
  const Json s = preview(secrets.path());
  // A blocker is not an error: the reply carries a value with the reason in "blocked" and null for
  // the token, so there is nothing that could be handed to backup_run.
  EXPECT_EQ(s["value"]["token"], nullptr);
  EXPECT_EQ(s["value"]["blocked"], Json({{"kind", "secrets"}, {"files", Json::array({".env"})}}));
  const Json o = preview(pushed.path());
  EXPECT_EQ(o["value"]["token"], nullptr);
  EXPECT_EQ(o["value"]["blocked"]["kind"], "other");
  // The login goes away after the two previews above, so that those were made with an account in
  // place and their blockers can't be about the login.
  fs::remove(gh.dir() / "state" / "login");
  const Json n = preview(shop.path());
  EXPECT_EQ(n["value"]["token"], nullptr);
  EXPECT_EQ(n["value"]["blocked"], Json({{"kind", "not_logged_in"}}));
  // A token that was never given out gets the same answer as one already used, so the reply
  // doesn't tell the two apart.
  expect_rows(host, {
      {"main", "backup_preview", {{"path", shop.path().string() + "/"}}, nullptr, "DustPail only backs up projects it found."},
      {"main", "backup_run", {{"token", "nope"}}, nullptr, kUsed, "used_token"},
  }, 2);

  // Without gh in the tool folder.
  CmdHost bare_host(world, {}, {"--tools", (world.home() / "empty").string()});
  fs::create_directories(world.home() / "empty");
  const Json g = bare_host.call(request(1, "main", "backup_preview", {{"path", shop.path().string()}}));
  // A tool folder without gh is also reported as a blocker inside a value, which leaves the page
  // able to explain what to install.
  EXPECT_EQ(g["value"]["blocked"], Json({{"kind", "no_gh"}}));
}

TEST_F(BackupCommands, ACancelUsesTheTokenAndARunPushesAndRewritesTheCache) {
  save_scan(world, {git_project(shop.path())});
  CmdHost host(world, {}, options());
  // The check on the token sits in the helper so that a preview blocked by accident fails here,
  // with its reply printed, and not later as a confusing refusal of the run.
  auto preview = [&](int id) {
    const Json p = host.call(request(id, "main", "backup_preview", {{"path", shop.path().string()}}));
    EXPECT_TRUE(p["value"]["token"].is_string()) << p;
    return p;
  };
  const Json first = preview(1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : first["value"].items()) keys.push_back(k);
  // The keys are compared as a list, so their order in the reply is fixed as well as their names.
  // "blocked" is there even when nothing blocks.
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "project", "path", "repo", "branch", "commits", "uncommitted",
                                            "blocked"}));
  // The name is put together from the account in the fake gh's login file and the project's name:
  // "octo" and "shop".
  EXPECT_EQ(first["value"]["repo"], "octo/shop");

  host.confirm("no");
  const Json token = first["value"]["token"];
  // Two runs with one token: the first reaches the dialog and is declined, and that already uses
  // the token up, so the second is refused without a question. A new attempt needs a new preview.
  expect_rows(host, {
      {"main", "backup_run", {{"token", token}}, nullptr, "Cancelled. Nothing was uploaded.", "cancelled"},
      {"main", "backup_run", {{"token", token}}, nullptr, kUsed, "used_token"},
  }, 2);
  // With -q and --verify, rev-parse exits with 1 and prints nothing when the branch doesn't exist,
  // which shows that the declined run pushed nothing.
  EXPECT_EQ(t::run_command({"/usr/bin/git", "-C", bare.string(), "rev-parse", "-q", "--verify", "refs/heads/main"}).exit_code,
            1);

  // The cache now spells the path with a trailing "/", as a later scan might have.
  auto project = git_project(shop.path());
  project.path += "/";
  // The preview has to come before the scan is replaced, because it finds a project by its exact
  // path. The token then outlives the new scan, and the run must still find the entry to update
  // although its path now ends in "/".
  const Json second = preview(4);
  save_scan(world, {project});
  host.confirm("yes");
  EXPECT_EQ(host.call(request(5, "main", "backup_run", {{"token", second["value"]["token"]}})),
            ok(5, {{"url", "https://github.com/octo/shop"}, {"repo", "octo/shop"}}));
  EXPECT_EQ(text::trim(t::run_command({"/usr/bin/git", "-C", bare.string(), "rev-parse", "refs/heads/main"}).out), head);
  const auto cache = state::read_cache(world.env());
  ASSERT_TRUE(cache);
  // The run rewrites the saved entry so the page stops calling the project unpushed without a new
  // scan. git_project had set this flag to true.
  EXPECT_FALSE(cache->projects[0].flags.unpushed);
  EXPECT_TRUE(cache->projects[0].flags.has_remote);

  const auto confirms = host.log()["confirms"];
  // Three runs asked two questions, since the one with the used token never got as far as the
  // dialog. Entry 1 is therefore the accepted one.
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_EQ(confirms[1], Json({{"title", "Back up shop to GitHub?"},
                               {"message", "A new private repo, github.com/octo/shop, with every commit on main. Only "
                                           "you can see it.\n\nOnly committed work goes up; changes you haven't "
                                           "committed stay on this computer. You can delete the repo on GitHub any time."},
                               {"button", "Back it up"}}));
}

// Another process holds the state lock (a clean that will save the scan it changed): the
// backup goes up, and the saved scan is left for that process to write.
TEST_F(BackupCommands, ABackupLeavesTheSavedScanAloneWhileAnotherProcessHoldsTheLock) {
  save_scan(world, {git_project(shop.path())});
  CmdHost host(world, {}, options());
  const Json token = host.call(request(1, "main", "backup_preview", {{"path", shop.path().string()}}))["value"]["token"];
  ASSERT_TRUE(token.is_string());
  // The file is kept byte by byte, after the preview and before the run, so that any write by the
  // run shows up in the comparison at the end.
  const std::string saved = t::read_file(world.state() / "last-scan.json");
  // The test itself plays the other process. The lock stays held until this variable goes out of
  // scope at the end of the test, so it covers the whole run.
  auto held = state::lock(world.env());
  ASSERT_TRUE(held) << held.error().text;
  host.confirm("yes");
  // The reply is the same as without the lock: failing to update the saved scan doesn't turn a
  // finished upload into an error.
  EXPECT_EQ(host.call(request(2, "main", "backup_run", {{"token", token}})),
            ok(2, {{"url", "https://github.com/octo/shop"}, {"repo", "octo/shop"}}));
  EXPECT_EQ(text::trim(t::run_command({"/usr/bin/git", "-C", bare.string(), "rev-parse", "refs/heads/main"}).out), head);
  EXPECT_EQ(t::read_file(world.state() / "last-scan.json"), saved);
}

TEST_F(BackupCommands, BusyWhileTheDialogWaitsAndATokenOfAnotherKind) {
  // A project name with a control character: the dialog shows it printable.
  shop.commit("agent: more", t::now_seconds() - 60, {{"more.js", "2\n"}});
  auto p = git_project(shop.path());
  // The hex escape ends at "o", which is not a hex digit, so the name is "sh", an escape character
  // and "op". The dialog shows that character as "?", giving "sh?op".
  p.name = "sh\x1bop";
  save_scan(world, {p});
  CmdHost host(world, {}, options());
  const Json token = host.call(request(1, "main", "backup_preview", {{"path", shop.path().string()}}))["value"]["token"];
  ASSERT_TRUE(token.is_string());
  // With "hold" the dialog stays open until release is called, which keeps the busy flag taken for
  // as long as the rows below need it.
  host.confirm("hold");
  // This must be send and not call: the answer doesn't come before the dialog is released, so
  // waiting for it here would never end.
  host.send(request(2, "main", "backup_run", {{"token", token}}));
  // While the dialog waits, every run that takes the busy flag is refused.
  const Json undo_preview =
      host.call(request(3, "main", "agent_undo_preview", {{"path", shop.path().string()}, {"minutes", 20}}));
  const Json undo_token = undo_preview["value"]["token"];
  // The undo preview works while the backup's dialog is open, so a preview doesn't need the busy
  // flag. The 20 minutes take in the commit made a minute ago and leave out the one from an hour
  // ago.
  ASSERT_TRUE(undo_token.is_string()) << undo_preview;
  // Even the made-up token "x" is answered with busy, so the flag is looked at before the token.
  // That order is what keeps the undo token unused for the rows at the end.
  expect_rows(host, {
      {"main", "agent_undo_run", {{"token", undo_token}}, nullptr, kBusy, "busy"},
      {"main", "agent_undo_restore", {{"path", shop.path().string()}}, nullptr, kBusy, "busy"},
      {"main", "backup_run", {{"token", "x"}}, nullptr, kBusy, "busy"},
  }, 4);
  // The release has a reply of its own under the id "r". The held backup then gets its answer
  // under the id 2 it was sent with.
  EXPECT_EQ(host.release("no"), ok("r", true));
  EXPECT_EQ(host.answer(2), err(2, "Cancelled. Nothing was uploaded.", "cancelled"));
  EXPECT_EQ(host.log()["confirms"][0]["title"], "Back up sh?op to GitHub?");

  // The agent undo's token survived the busy refusal; given to the backup it is used up.
  expect_rows(host, {
      {"main", "backup_run", {{"token", undo_token}}, nullptr, "That preview isn't for a backup. Open it again."},
      {"main", "agent_undo_run", {{"token", undo_token}}, nullptr, kUsed, "used_token"},
  }, 7);
}

// ---- Agent undo -----------------------------------------------------------------------------

class AgentUndoCommands : public ::testing::Test {
 protected:
  AgentUndoCommands() : shop(repo_at(world.home() / "code" / "shop")) {
    const auto now = t::now_seconds();
    // At eight days this commit lies beyond the longest window of seven, so no preview may include
    // it. The other two are 600 and 60 seconds old, which puts one on each side of the shortest
    // window of five minutes.
    old = shop.commit("old work", now - 8 * 86400, {{"a.txt", "a\n"}});
    mid = shop.commit("agent: ten minutes ago", now - 600, {{"b.txt", "b\n"}});
    last = shop.commit("agent: a minute ago", now - 60, {{"c.txt", "c\n"}});
    // a.txt is already committed, so this leaves one uncommitted change to a tracked file, the "1
    // uncommitted change" in the dialog's title.
    t::write_file(shop.path() / "a.txt", "changed\n");
    save_scan(world, {git_project(shop.path())});
  }
  Json preview(CmdHost& host, int id, std::uint32_t minutes) {
    return host.call(request(id, "main", "agent_undo_preview", {{"path", shop.path().string()}, {"minutes", minutes}}));
  }
  // Read from git and not from a reply, so the tests see where the branch really stands.
  std::string head() const { return std::string(text::trim(shop.git({"rev-parse", "HEAD"}))); }

  t::World world;
  t::GitRepo shop;
  std::string old, mid, last;
};

TEST_F(AgentUndoCommands, TheWindowIsHeldToFiveMinutesAndSevenDays) {
  CmdHost host(world);
  struct Case {
    std::uint32_t minutes;
    std::vector<std::string> commits;
    std::string base;
  };
  // 0 and 1 are raised to 5 minutes: 300 seconds take in the commit of 60 seconds ago and not the
  // one of 600. 60 minutes take in both. 20000 minutes are almost 14 days and would reach the
  // commit of eight days ago, but they are cut to seven.
  const std::vector<Case> cases = {
      {0, {last}, mid}, {1, {last}, mid}, {5, {last}, mid}, {60, {last, mid}, old}, {20000, {last, mid}, old}};
  int id = 1;
  for (const auto& c : cases) {
    const Json p = preview(host, id++, c.minutes);
    ASSERT_TRUE(p["ok"].get<bool>()) << p;
    std::vector<std::string> shas;
    for (const auto& commit : p["value"]["plan"]["commits"]) shas.push_back(commit["sha"]);
    // The commits come newest first, and the base is the commit just below the oldest one taken:
    // mid when last goes alone, old when both go.
    EXPECT_EQ(shas, c.commits) << c.minutes;
    EXPECT_EQ(p["value"]["plan"]["base"], c.base) << c.minutes;
    EXPECT_TRUE(p["value"]["token"].is_string());
  }
  expect_rows(host, {{"main", "agent_undo_preview", {{"path", "/nope"}, {"minutes", 5}}, nullptr,
                      "DustPail only works in projects it found."}}, id);
  // Out of range and malformed are treated differently: 0 and 20000 are moved into the window,
  // while a negative or fractional number fails the call. The wording of that failure is left
  // open.
  for (const Json& minutes : {Json(-1), Json(2.5)}) {
    EXPECT_FALSE(host.call(request(99, "main", "agent_undo_preview", {{"path", shop.path().string()}, {"minutes", minutes}}))["ok"].get<bool>());
  }
}

TEST_F(AgentUndoCommands, DialogCancelRunAndPutBack) {
  CmdHost host(world);
  const Json first = preview(host, 1, 60);
  ASSERT_TRUE(first["value"]["token"].is_string());
  host.confirm("no");
  // The declined run uses its token up, so the second row is refused without a dialog. As nothing
  // has been undone, there is nothing to put back, and agent_undo_last answers null and not an
  // error.
  expect_rows(host, {
      {"main", "agent_undo_run", {{"token", first["value"]["token"]}}, nullptr, "Cancelled. Nothing changed.", "cancelled"},
      {"main", "agent_undo_run", {{"token", first["value"]["token"]}}, nullptr, kUsed, "used_token"},
      {"main", "agent_undo_restore", {{"path", shop.path().string()}}, nullptr, "Nothing to put back in this project."},
      {"main", "agent_undo_last", {{"path", shop.path().string()}}, nullptr},
  }, 2);
  EXPECT_EQ(head(), last);

  const Json second = preview(host, 6, 60);
  host.confirm("yes");
  EXPECT_EQ(host.call(request(7, "main", "agent_undo_run", {{"token", second["value"]["token"]}})),
            ok(7, "Undone. \"Put it back\" restores it."));
  // Both recent commits are gone from the branch, which now ends at the commit from eight days
  // ago.
  EXPECT_EQ(head(), old);
  const Json record = host.call(request(8, "main", "agent_undo_last", {{"path", shop.path().string()}}));
  EXPECT_EQ(record["value"]["path"], shop.path().string());
  // The record keeps the head from before the undo, which is the place the branch returns to when
  // the undo is put back.
  EXPECT_EQ(record["value"]["head_before"], last);

  // Putting back asks; a "no" changes nothing, a "yes" brings the commits and the change back.
  host.confirm("no");
  expect_rows(host, {{"main", "agent_undo_restore", {{"path", shop.path().string()}}, nullptr, "Cancelled. Nothing changed.", "cancelled"}}, 9);
  EXPECT_EQ(head(), old);
  host.confirm("yes");
  const Json back = host.call(request(10, "main", "agent_undo_restore", {{"path", shop.path().string()}}));
  ASSERT_TRUE(back["ok"].get<bool>()) << back;
  // The start of the sentence is all that is compared, so the reply may go on after it.
  EXPECT_TRUE(back["value"].get<std::string>().starts_with("Put back: the commits and changes are where they were."));
  EXPECT_EQ(head(), last);
  // The commits and the uncommitted edit come back by different ways, branch and stash, so the
  // file is checked in addition to the head.
  EXPECT_EQ(t::read_file(shop.path() / "a.txt"), "changed\n");

  const auto confirms = host.log()["confirms"];
  // Four questions: undo declined, undo accepted, putting back declined, putting back accepted.
  // The used token and the early restore asked nothing. Entry 1 is the accepted undo.
  ASSERT_EQ(confirms.size(), 4u);
  EXPECT_EQ(confirms[1]["title"], "Undo 2 commits and 1 uncommitted change in shop?");
  EXPECT_EQ(confirms[1]["message"],
            "2 commits and 1 uncommitted change in shop go back. Every uncommitted change in the project goes into "
            "git's stash, not only the agent's. Nothing is deleted: commits stay on a backup branch, and Put it back "
            "in DustPail restores both.\n\nIgnored files like .env are never touched.");
  EXPECT_EQ(confirms[1]["button"], "Undo");
  EXPECT_EQ(confirms[2], Json({{"title", "Put it back?"},
                               {"message", "The branch goes back to where it was before the undo, and the stashed "
                                           "changes come back into your files."},
                               {"button", "Put it back"}}));
}

TEST(AgentUndoTexts, PartsFolderAndPushedNote) {
  // Builds a plan with bare counts: the commits are default entries, because the texts under test
  // depend on how many there are and not on what they contain.
  auto action = [](std::size_t commits, bool base, std::uint64_t changes, bool pushed, std::string path) {
    undo_agent::Plan plan;
    plan.path = std::move(path);
    plan.commits.resize(commits);
    if (base) plan.base = "abc";
    plan.change_count = changes;
    plan.pushed = pushed;
    return AgentUndoAction{std::make_shared<const undo_agent::Plan>(plan)};
  };
  const std::string note = "\n\nSome of these commits are already pushed. Undo only changes this computer; GitHub keeps them.";
  struct Case {
    AgentUndoAction action;
    std::string title;
    bool noted;
  };
  // The third case has 5 commits but no base: the title then speaks of the 3 changes alone, and
  // the pushed note is left out although pushed is true. The second case has both a base and
  // pushed commits, so it carries the note. The name in the title is the last part of the path.
  const std::vector<Case> cases = {
      {action(1, true, 0, false, "/a/shop"), "Undo 1 commit in shop?", false},
      {action(2, true, 1, true, "/a/shop"), "Undo 2 commits and 1 uncommitted change in shop?", true},
      {action(5, false, 3, true, "/a/shop"), "Undo 3 uncommitted changes in shop?", false},
      {action(1, true, 0, false, "/a/s\x07hop"), "Undo 1 commit in s?hop?", false},
  };
  for (const auto& c : cases) {
    const auto ask = agent_undo_confirmation(c.action);
    EXPECT_EQ(ask.title, c.title);
    // The comparison works in both directions: a missing note fails, and so does a note on a plan
    // that shouldn't have one.
    EXPECT_EQ(ask.message.ends_with(note), c.noted) << c.title;
  }
}

}  // namespace
}  // namespace dustpail::app
