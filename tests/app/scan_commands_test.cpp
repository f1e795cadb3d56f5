// The scan, report, folder, opening and settings commands through tools/cmdhost, on real
// project folders and a real saved scan.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/commands/settings.h"
#include "core/base/settings.h"
#include "core/base/autostart.h"
#include "core/platform/platform.h"
#include "tests/app/cmdhost.h"
#include "tests/app/rig.h"
#include "tests/support/background.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;
using dustpail::testing::write_file;

// A home folder with node projects in it.
struct Home : dustpail::testing::World {
  const fs::path& path() const { return home(); }
  fs::path project(const std::string& rel) {
    const auto root = home() / rel;
    // package.json makes the folder count as a project, and the 4096 bytes in node_modules give
    // the scan a folder that can be made again, with a size above zero.
    write_file(root / "package.json", "{\"name\":\"x\"}\n");
    write_file(root / "node_modules" / "left-pad" / "index.js", std::string(4096, 'x'));
    return root;
  }
  fs::path operator/(const fs::path& rel) const { return home() / rel; }
};


// Starts a scan and reads until it is done; the events of the scan are left in host.events.
void scan(CmdHost& host, int id) {
  // Clearing first means that host.events holds this scan's events alone afterwards, which the
  // tests rely on when they count them or take the last one.
  host.events.clear();
  // A failed ASSERT in a helper leaves the helper and not the test that called it, so the caller
  // goes on with whatever events there are. The ok says that the scan has started; its end comes
  // with the event below.
  ASSERT_EQ(host.call(request(id, "main", "scan_start")), ok(id));
  ASSERT_TRUE(host.wait_event("scan://done"));
}


// The windows a scan event is addressed to, in the order in which its "targets" lists them.
const Json kAll = Json::array({"main", "menubar", "picker", "suggest"});

TEST(ScanCommands, OneProjectSendsOneProgressThenDoneAndTheReportIsSaved) {
  Home home;
  const auto web = home.project("code/web");
  CmdHost host(home);
  scan(host, 1);
  // With a single project the first progress is also the last, so it is sent once and not twice:
  // one progress and one done.
  ASSERT_EQ(host.events.size(), 2u) << Json(host.events).dump();
  const auto& progress = host.events[0];
  EXPECT_EQ(progress["event"], "scan://progress");
  EXPECT_EQ(progress["targets"], kAll);
  const auto& p = progress["payload"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // Comparing the keys as a list fixes their order in the payload as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"done", "total", "name", "bytes"}));
  EXPECT_EQ(p["done"], 1);
  EXPECT_EQ(p["total"], 1);
  EXPECT_EQ(p["name"], "web");
  // The bytes come from the file in node_modules. The exact number isn't pinned because what is
  // counted on disk may differ from the file's length.
  EXPECT_GT(p["bytes"].get<std::uint64_t>(), 0u);
  // The whole line is compared as text, so a payload of null has to be written out and not left
  // away.
  EXPECT_EQ(json::compact(host.events[1]), R"({"event":"scan://done","payload":null,"targets":["main","menubar","picker","suggest"]})");

  const auto report = host.call(request(2, "main", "report_get"));
  ASSERT_TRUE(report["ok"].get<bool>());
  ASSERT_EQ(report["value"]["projects"].size(), 1u);
  EXPECT_EQ(report["value"]["projects"][0]["path"], web.string());
  // The busy flag is free again: the next scan starts.
  scan(host, 3);
}

TEST(ScanCommands, ProgressOnTheTestClockIsTheFirstAndTheLastOnly) {
  // The test clock stands still during the scan, so nothing between the first and the last
  // callback may pass the 120 ms throttle.
  Home home;
  // Five projects under three folders, so a scan has several callbacks the throttle could let
  // through by mistake.
  for (const char* p : {"a/one", "a/two", "b/three", "b/four", "c/five"}) home.project(p);
  CmdHost host(home);
  scan(host, 1);
  ASSERT_GE(host.events.size(), 2u);
  EXPECT_EQ(host.events.back()["event"], "scan://done");
  std::vector<Json> progress(host.events.begin(), host.events.end() - 1);
  ASSERT_GE(progress.size(), 1u);
  // Five callbacks may give two events at most, the first and the last. The lower bound stays at
  // one, so the test doesn't insist on the first being sent apart from the last.
  ASSERT_LE(progress.size(), 2u);
  for (const auto& e : progress) EXPECT_EQ(e["event"], "scan://progress");
  // The last project always sends, whatever the clock says.
  const auto last = std::ranges::find_if(progress, [](const Json& e) { return e["payload"]["done"] == 5; });
  // A progress with done at 5 must exist, otherwise the page would stop short of the full count.
  // The ASSERT also guards the dereference in the next line.
  ASSERT_NE(last, progress.end());
  EXPECT_EQ((*last)["payload"]["total"], 5);
}

// The app keeps one cache of git runs for its lifetime and keeps it in the state folder: a
// re-scan in the same process and the first scan after a restart run no git in repositories
// that didn't change (not even to ask whether git ignores a regenerable folder), and a changed
// one gets fresh facts.
TEST(ScanCommands, ReScanAndRestartRunNoGitInUnchangedRepositories) {
  Home home;
  const std::int64_t now = dustpail::testing::now_seconds();
  dustpail::testing::GitRepo same(home / "code/same");
  // The .gitignore is there so that the scan has a reason to ask git about node_modules. That
  // question is one of the runs that must not be repeated later.
  same.commit("one", now - 86'400, {{"a.txt", "a\n"}, {".gitignore", "node_modules/\n"}, {"package.json", "{}"}});
  write_file(home / "code/same/node_modules/left-pad/index.js", "module.exports = 1;\n");
  dustpail::testing::GitRepo busy(home / "code/busy");
  busy.commit("one", now - 86'400, {{"b.txt", "b\n"}});
  const fs::path log = home / "git-runs.log";
  // The wrapper notes each run in the log, and the --git option below makes cmdhost use it in
  // place of the real git.
  dustpail::testing::write_git_wrapper(home / "bin/git", log);
  const std::vector<std::string> options = {"--git", (home / "bin/git").string()};
  // The runs in repositories since the last look (the commit guard's check at start-up asks
  // git outside any repository).
  const auto runs = [&] {
    auto r = dustpail::testing::git_runs(log);
    // Deleting the log after reading it makes each look start from zero, so a later look counts
    // the runs since the one before.
    fs::remove(log);
    // Runs outside a repository are filed under an empty folder name. They are dropped because
    // start-up makes some that have nothing to do with scanning.
    r.erase("");
    return r;
  };
  const auto commits = [](CmdHost& host, int id) {
    // A map orders the projects by name, so the comparison doesn't depend on the order in which
    // the report lists them.
    std::map<std::string, std::uint32_t> out;
    const Json report = host.call(request(id, "main", "report_get"));
    for (const auto& p : report["value"]["projects"]) {
      out[p["name"].get<std::string>()] = p["commit_count"].get<std::uint32_t>();
    }
    return out;
  };
  const std::string same_dir = (home / "code/same").string();
  const std::string busy_dir = (home / "code/busy").string();
  // Shows that leaving out the git run doesn't lose its result: node_modules must still be listed
  // as a finding when the answer comes from what was kept.
  const auto regenerable = [](CmdHost& host, int id) {
    std::vector<std::string> labels;
    const Json report = host.call(request(id, "main", "report_get"));
    for (const auto& p : report["value"]["projects"]) {
      for (const auto& f : p["findings"]) labels.push_back(p["name"].get<std::string>() + ": " + f["label"].get<std::string>());
    }
    return labels;
  };
  const std::vector<std::string> modules = {"same: node_modules"};
  {
    // The inner block ends this host before the next one is made, so the second really starts as a
    // new process with nothing but the state folder to go on.
    CmdHost host(home, {}, options);
    // The repositories were made just now: once the file system's clock has moved on, their
    // facts count as settled and are kept.
    ASSERT_EQ(host.call(CmdHost::control("t", "advance", {{"seconds", 3600}}))["ok"], true);
    dustpail::testing::wait_for_file_clock(home.path());
    scan(host, 1);
    const auto first = runs();
    // The first scan must run git in the repository. Without this check, the empty results further
    // down would also pass if the wrapper were never used.
    EXPECT_GT(first.count(same_dir), 0u);
    int started = 0;
    for (const auto& [folder, n] : first) started += n;
    // The host's own counter goes on for its lifetime while the log is emptied at each look. After
    // the second scan the counter is therefore still at the number from the first.
    EXPECT_EQ(host.log()["git"], started);  // the log counts the same runs
    EXPECT_EQ(regenerable(host, 10), modules);
    scan(host, 2);
    EXPECT_EQ(runs(), (std::map<std::string, int>{}));
    EXPECT_EQ(host.log()["git"], started);
    EXPECT_EQ(regenerable(host, 11), modules);
    // One repository changes and the other doesn't, which lets the third scan show that the kept
    // facts are given up for each repository by itself.
    busy.commit("two", now - 3'600, {{"c.txt", "c\n"}});
    // The new commit has just been written, so the clocks are moved on again before the scan, for
    // the same reason as before the first one.
    ASSERT_EQ(host.call(CmdHost::control("t2", "advance", {{"seconds", 3600}}))["ok"], true);
    dustpail::testing::wait_for_file_clock(home.path());
    scan(host, 3);
    const auto third = runs();
    EXPECT_EQ(third.count(same_dir), 0u);
    EXPECT_GT(third.count(busy_dir), 0u);
    // The count of 2 for busy proves that its facts were read again. The 1 for same comes from
    // what was kept, as no git ran there.
    EXPECT_EQ(commits(host, 4), (std::map<std::string, std::uint32_t>{{"busy", 2}, {"same", 1}}));
  }
  // A new process: its first scan starts from what the last one kept.
  CmdHost host(home, {}, options);
  scan(host, 1);
  EXPECT_EQ(runs(), (std::map<std::string, int>{}));
  // The same counts as before the restart, this time without a single git run in the repositories,
  // so they were read from the state folder.
  EXPECT_EQ(commits(host, 2), (std::map<std::string, std::uint32_t>{{"busy", 2}, {"same", 1}}));
  EXPECT_EQ(regenerable(host, 3), modules);
}

TEST(ScanCommands, DriveSentenceComesBeforeTheBusyCheckAndTheFlagIsFreedAfterTheScan) {
  Home home;
  home.project("code/web");
  // A pnpm the scan asks for its store while measuring caches: it waits on a pipe, which
  // keeps the scan (and the busy flag) going until the test lets it end.
  const auto gate = home / "gate";
  // Opening a named pipe for reading blocks until someone opens it for writing. That holds the
  // fake pnpm in place without any sleep.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The script first writes "asked", which tells the test that the scan has got this far, and then
  // waits at the pipe. It exits with 1, so it gives the scan no store folder.
  write_file(home / ".local/bin/pnpm",
             "#!/bin/sh\necho asked > '" + (home / "asked").string() + "'\nread line < '" + gate.string() + "'\nexit 1\n",
             0755);
  CmdHost host(home);
  ASSERT_EQ(host.call(request(1, "main", "scan_start")), ok(1));
  // From here on the scan is known to be running and holding the busy flag, so the refusals below
  // don't depend on timing.
  ASSERT_TRUE(dustpail::testing::wait_for_file(home / "asked", std::chrono::seconds(60))) << "the scan never asked pnpm";

  auto env = home.env();
  auto settings = state::load_settings(env);
  // Neither folder exists. They are saved as Gone, Away and come back in the sentence as Away,
  // Gone, so the list in the message doesn't follow the order they were saved in.
  settings.roots = {"/Volumes/DustPailGone", "/Volumes/DustPailAway"};
  ASSERT_TRUE(state::save_settings(env, settings));
  EXPECT_EQ(host.call(request(2, "main", "scan_start")),
            err(2, "Your project drive isn't connected (/Volumes/DustPailAway, /Volumes/DustPailGone). Plug it in, "
                   "or change the folders in Settings."));
  // With no folders set there is no drive to miss, so the same request now gets as far as the busy
  // flag. The two refusals together show which check comes first.
  settings.roots = {};
  ASSERT_TRUE(state::save_settings(env, settings));
  EXPECT_EQ(host.call(request(3, "main", "scan_start")),
            err(3, "DustPail is already working on something. Wait for it to finish.", "busy"));

  {
    // Opening the pipe for writing lets the waiting script go on, and closing it at the end of the
    // block makes sure it isn't left waiting for more.
    std::ofstream open_gate(gate);
    open_gate << "go\n";
  }
  ASSERT_TRUE(host.wait_event("scan://done"));
  // The script has to go before the next scan: that scan would run it again, and it would wait at
  // the pipe with nobody to open it.
  fs::remove(home / ".local/bin/pnpm");
  scan(host, 4);
}

// A scanned home with one project holding code files, a folder and a link out.
struct Scanned {
  // The home is declared before the host, so it is destroyed after it: the process has ended by
  // the time its folder goes away.
  Home home;
  fs::path web;
  // Held by pointer because the host may start only when the files are in place, and that happens
  // in the body of the constructor.
  std::unique_ptr<CmdHost> host;
  Scanned() {
    web = home.project("code/web");
    // The space in the name is there for the links, where it has to become "%20".
    write_file(web / "src" / "my file.ts", "export {}\n");
    write_file(home / "outside.ts", "secret\n");
    // The link lies inside the project but its target is outside, so a check that looked at the
    // path's text alone would let it through.
    fs::create_symlink(home / "outside.ts", web / "src" / "out.ts");
    host = std::make_unique<CmdHost>(home);
    // The id 100 stays clear of the small ones the tests use for their own requests.
    scan(*host, 100);
  }
};

TEST(OpenCommands, OpenCodeRefusesWhatIsNotAFileInsideTheProject) {
  Scanned s;
  auto& host = *s.host;
  const std::string web = s.web.string();
  // The first two paths both come to code/outside.ts, which doesn't exist, and are still refused
  // as outside and not as gone: the place is checked before the file. "src/..", "" and "src" are
  // folders. The last two rows fail earlier, as their path isn't exactly that of a found project.
  struct Case {
    std::string path, file;
    const char* with;
    std::string error;
  } cases[] = {
      {web, "../outside.ts", "vscode", "That file isn't inside the project."},
      {web, "src/../../outside.ts", "vscode", "That file isn't inside the project."},
      {web, "src/..", "vscode", "That file isn't inside the project."},
      {web, "/etc/hostname", "cursor", "That file isn't inside the project."},
      {web, "", "cursor", "That file isn't inside the project."},
      {web, "src", "vscode", "That file isn't inside the project."},
      {web, "src/out.ts", "vscode", "That file isn't inside the project."},
      {web, "src/none.ts", "vscode", "That file is gone."},
      {web + "/", "src/my file.ts", "vscode", "DustPail only opens projects it found."},
      {(s.home / "code").string(), "web/src/my file.ts", "vscode", "DustPail only opens projects it found."},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    EXPECT_EQ(host.call(request(id, "main", "open_code", {{"path", c.path}, {"file", c.file}, {"line", 3}, {"with", c.with}})),
              err(id, c.error))
        << c.path << " " << c.file;
  }
  // A refusal must also leave nothing opened, so the list is looked at before the accepted
  // requests begin.
  EXPECT_EQ(host.log()["opened"], Json::array());

  // The targets carry the path with links resolved, so the expected one is resolved too. Otherwise
  // a temporary folder reached through a link would make the comparison fail.
  const auto file = fs::canonical(s.web / "src" / "my file.ts").string();
  std::string encoded;
  // The space is the one character encoded here, which is enough as long as the test's home has no
  // others that a link must escape.
  for (char ch : file) encoded += ch == ' ' ? std::string("%20") : std::string(1, ch);
  EXPECT_EQ(host.call(request(50, "main", "open_code", {{"path", web}, {"file", "src/my file.ts"}, {"line", 12}, {"with", "vscode"}})), ok(50));
  // The "./" at the front disappears: the link is built from the resolved path and not from the
  // text that was sent.
  EXPECT_EQ(host.call(request(51, "main", "open_code", {{"path", web}, {"file", "./src/my file.ts"}, {"line", 1}, {"with", "cursor"}})), ok(51));
  // A terminal has no place for a file and line, so the file is revealed in its folder and the
  // line number is dropped.
  EXPECT_EQ(host.call(request(52, "main", "open_code", {{"path", web}, {"file", "src/my file.ts"}, {"line", 1}, {"with", "terminal"}})), ok(52));
  EXPECT_EQ(host.log()["opened"], Json::parse(Json::array({
                                     {{"kind", "uri"}, {"target", "vscode://file" + encoded + ":12"}},
                                     {{"kind", "uri"}, {"target", "cursor://file" + encoded + ":1"}},
                                     {{"kind", "reveal"}, {"target", file}},
                                 }).dump()));
}

TEST(OpenCommands, NoScanNoOpening) {
  Home home;
  const auto web = home.project("code/web").string();
  CmdHost host(home);
  const char* first = "Scan your projects first, then try again.";
  // The project is on disk but no scan has found it, so the three opening commands are refused.
  // The two reading commands don't fail: the report is null and the search gives an empty list.
  expect_rows(host, {
                        {"main", "open_project", {{"path", web}, {"with", "finder"}}, nullptr, first},
                        {"main", "open_code", {{"path", web}, {"file", "package.json"}, {"line", 1}, {"with", "vscode"}},
                         nullptr, first},
                        {"main", "reveal", {{"path", web}}, nullptr, first},
                        {"main", "report_get", Json::object()},
                        {"main", "search_code", {{"query", "export"}}, Json::array()},
                    });
  EXPECT_EQ(host.log()["opened"], Json::array());
}

TEST(OpenCommands, RevealAndOpenProjectOnlyForFoundPaths) {
  Scanned s;
  auto& host = *s.host;
  const std::string web = s.web.string();
  const std::string modules = (s.web / "node_modules").string();
  const char* not_found = "DustPail only opens folders it found.";
  const char* not_project = "DustPail only opens projects it found.";
  // reveal takes a project or a folder from its findings, in both cases by the exact path:
  // node_modules is accepted, the same with a slash isn't, and neither is src, which is no
  // finding. For open_project the path is checked before the app: "emacs" gives "Unknown app." for
  // a found project, but for /tmp the path is what gets refused.
  expect_rows(host, {
                        {"main", "reveal", {{"path", web}}},
                        {"main", "reveal", {{"path", modules}}},
                        {"main", "reveal", {{"path", modules + "/"}}, nullptr, not_found},
                        {"main", "reveal", {{"path", (s.web / "src").string()}}, nullptr, not_found},
                        {"main", "open_project", {{"path", web}, {"with", "finder"}}},
                        {"main", "open_project", {{"path", web}, {"with", "terminal"}}},
                        {"main", "open_project", {{"path", web}, {"with", "cursor"}}},
                        {"main", "open_project", {{"path", web}, {"with", "vscode"}}},
                        {"main", "open_project", {{"path", web}, {"with", "emacs"}}, nullptr, "Unknown app."},
                        {"main", "open_project", {{"path", web + "/"}, {"with", "finder"}}, nullptr, not_project},
                        {"main", "open_project", {{"path", "/tmp"}, {"with", "emacs"}}, nullptr, not_project},
                        {"main", "open_port", {{"port", 0}}, nullptr, "No port."},
                        {"main", "open_port", {{"port", 3000}}},
                        {"main", "open_docker", Json::object()},
                    });
  // Eight of the rows above are accepted, and they give these eight entries in the order they were
  // asked. The refused ones leave no trace.
  EXPECT_EQ(host.log()["opened"], Json::parse(Json::array({
                                     // A project opens on its own files, a folder in it in its parent.
                                     {{"kind", "path"}, {"target", web}},
                                     {{"kind", "reveal"}, {"target", modules}},
                                     {{"kind", "path"}, {"target", web}},
                                     {{"kind", "terminal"}, {"target", web}},
                                     {{"kind", "app"}, {"target", web}, {"app", "cursor.desktop"}},
                                     {{"kind", "app"}, {"target", web}, {"app", "code.desktop"}},
                                     {{"kind", "uri"}, {"target", "http://localhost:3000"}},
                                     {{"kind", "app"}, {"target", ""}, {"app", "docker-desktop.desktop"}},
                                 }).dump()));
}

TEST(FolderCommands, OnboardFoldersCountsProjectsPerTopFolder) {
  Home home;
  // Made in an order that differs from the expected answer, so the sorting is really tested.
  // code/b/c lies two levels down and still counts for code, which brings it to 2.
  for (const char* p : {"code/a", "code/b/c", "work/x", "zeta/y", "alpha/z"}) home.project(p);
  CmdHost host(home);
  const auto h = home.path().string();
  // The folder with the most projects comes first. The three with one project each follow by name,
  // although work and zeta were made before alpha.
  EXPECT_EQ(host.call(request(1, "main", "onboard_folders")),
            ok(1, Json::parse(Json::array({
                                  {{"path", h + "/code"}, {"label", "~/code"}, {"projects", 2}},
                                  {{"path", h + "/alpha"}, {"label", "~/alpha"}, {"projects", 1}},
                                  {{"path", h + "/work"}, {"label", "~/work"}, {"projects", 1}},
                                  {{"path", h + "/zeta"}, {"label", "~/zeta"}, {"projects", 1}},
                              }).dump())));
}

TEST(FolderCommands, PickFolderAnswersTheCanonicalFolderOrNull) {
  Home home;
  fs::create_directories(home / "code" / "web");
  CmdHost host(home);
  // "answer" is what the dialog hands back. A ".." is resolved and "~" stands for the home folder.
  // A closed dialog, a missing folder and a relative path all end as null with an ok, so the page
  // doesn't have to treat them as errors.
  struct Case {
    Json answer;
    Json want;
  } cases[] = {
      {(home / "code" / "web" / "..").string(), (home / "code").string()},
      {"~/code", (home / "code").string()},
      {nullptr, nullptr},
      {(home / "missing").string(), nullptr},
      {"relative/path", nullptr},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    // The answer has to be in place before the command is called, since the command asks for it at
    // once.
    ASSERT_TRUE(host.dialog(c.answer)["ok"].get<bool>());
    EXPECT_EQ(host.call(request(id, "main", "pick_folder")), ok(id, c.want)) << c.answer;
  }
}

TEST(FolderCommands, RevealDataMakesThePrivateFolderAndOpensIt) {
  Home home;
  CmdHost host(home);
  EXPECT_EQ(host.call(request(1, "main", "reveal_data")), ok(1));
  // The mask leaves the permission bits: the owner may do everything, group and others nothing, as
  // the folder holds private data.
  EXPECT_EQ(dustpail::testing::mode_of(home / ".dustpail") & 0777, 0700u);
  EXPECT_EQ(host.log()["opened"], Json::parse(Json::array({{{"kind", "path"}, {"target", (home / ".dustpail").string()}}}).dump()));
}

// ---- Settings --------------------------------------------------------------------------------

TEST(SettingsCommands, PatchValidation) {
  Home home;
  CmdHost host(home);
  // A patch that isn't an object is refused as a whole, while an empty one or an unknown key
  // counts as saved. A number below the range is raised, 20 to 50, but 300, 85.5 and a value of
  // the wrong type are refused. expand_snippets answers ok and still stays false, so this command
  // doesn't turn it on.
  struct Case {
    Json patch;
    std::optional<std::string> error;
    const char* key;  // checked in the written settings when the patch is saved
    Json want;
  } cases[] = {
      {Json::array(), "Nothing to save.", nullptr, nullptr},
      {"roots", "Nothing to save.", nullptr, nullptr},
      {nullptr, "Nothing to save.", nullptr, nullptr},
      {Json::object(), {}, "disk_alert_percent", 85},
      {{{"nonsense", 1}}, {}, "menubar", true},
      {{{"disk_alert_percent", 20}}, {}, "disk_alert_percent", 50},
      {{{"disk_alert_percent", 300}}, "That setting isn't valid.", nullptr, nullptr},
      {{{"disk_alert_percent", 85.5}}, "That setting isn't valid.", nullptr, nullptr},
      {{{"skin_tone", -1}}, "That setting isn't valid.", nullptr, nullptr},
      {{{"excluded", nullptr}}, "That setting isn't valid.", nullptr, nullptr},
      {{{"excluded", "x"}}, "That setting isn't valid.", nullptr, nullptr},
      {{{"menubar", nullptr}}, "That setting isn't valid.", nullptr, nullptr},
      {{{"expand_snippets", true}}, {}, "expand_snippets", false},
      {{{"picker_shortcut", "cmd+k"}}, {}, "picker_shortcut", ""},
      {{{"snippet_prefix", ">"}}, {}, "snippet_prefix", ">"},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    // Three series of ids, from 1, 1001 and 2001, keep the requests of one round apart from each
    // other and from those of the other rounds.
    const auto before = host.call(request(1000 + id, "main", "settings_get"))["value"];
    const auto reply = host.call(request(id, "main", "settings_save", {{"patch", c.patch}}));
    if (c.error) {
      EXPECT_EQ(reply, err(id, *c.error)) << c.patch.dump();
      // A refused patch must leave the settings as they were, so they are read before and after
      // and compared as a whole.
      EXPECT_EQ(host.call(request(2000 + id, "main", "settings_get"))["value"], before) << c.patch.dump();
    } else {
      ASSERT_TRUE(reply["ok"].get<bool>()) << c.patch.dump() << reply.dump();
      EXPECT_EQ(reply["value"][c.key], c.want) << c.patch.dump();
      // The reply holds the complete settings and not just the patched key. A setting that is
      // added or removed changes this number.
      EXPECT_EQ(reply["value"].size(), 15u);
      // Reading the settings again shows that the reply is what was stored and not just the patch
      // sent back.
      EXPECT_EQ(host.call(request(2000 + id, "main", "settings_get"))["value"], reply["value"]);
    }
  }
  // None of these patches takes an entry off a protected list, so none of them may open a dialog.
  EXPECT_EQ(host.log()["confirms"], Json::array());
}

TEST(SettingsCommands, FoldersLeavingTheNeverCleanListAreConfirmed) {
  Home home;
  std::vector<std::string> folders;
  // Seven folders, one more than the question names, so that the cut in its message can be seen.
  for (char c = 'a'; c <= 'g'; ++c) {
    fs::create_directories(home / "never" / std::string(1, c));
    folders.push_back((home / "never" / std::string(1, c)).string());
  }
  auto env = home.env();
  auto settings = state::load_settings(env);
  settings.excluded = folders;
  settings.skip_apps = {"Slack"};
  ASSERT_TRUE(state::save_settings(env, settings));
  CmdHost host(home);

  // Declined: nothing changes.
  ASSERT_TRUE(host.confirm("no")["ok"].get<bool>());
  EXPECT_EQ(host.call(request(1, "main", "settings_save",
                              {{"patch", {{"excluded", Json::array()}, {"skip_apps", Json::array()}, {"menubar", false}}}})),
            err(1, "Cancelled. Nothing changed.", "cancelled"));
  // The patch also held a change to menubar, which needs no confirmation by itself. Declining
  // drops the patch as a whole, so that change isn't saved either.
  EXPECT_EQ(state::load_settings(env), settings);
  const auto asked = host.log()["confirms"];
  ASSERT_EQ(asked.size(), 1u);
  // Entries leave both lists in this patch, and the question uses the wording for the folders.
  EXPECT_EQ(asked[0]["title"], "Scan and clean these folders again?");
  EXPECT_EQ(asked[0]["button"], "Remove from the list");
  std::string six;
  // The message names the first six folders, a to f, joined by commas.
  for (std::size_t i = 0; i < 6; ++i) six += (i ? ", " : "") + folders[i];
  EXPECT_EQ(asked[0]["message"], six + " come off the Never clean list.");

  // Adding or keeping entries asks nothing; only the apps leaving use the skip-list wording.
  EXPECT_TRUE(host.call(request(2, "main", "settings_save", {{"patch", {{"skip_apps", Json::array({"Slack", "Mail"})}}}}))["ok"].get<bool>());
  // Still the one question from before: Slack stayed on the list and Mail was added, so no entry
  // left.
  EXPECT_EQ(host.log()["confirms"].size(), 1u);
  ASSERT_TRUE(host.confirm("yes")["ok"].get<bool>());
  // Of Slack and Mail just Mail remains. Slack leaves the list, and that is why this save asks.
  const auto saved = host.call(request(3, "main", "settings_save", {{"patch", {{"skip_apps", Json::array({"Mail"})}}}}));
  EXPECT_EQ(saved["value"]["skip_apps"], Json::array({"Mail"}));
  const auto second = host.log()["confirms"][1];
  EXPECT_EQ(second["title"], "Expand snippets in these apps again?");
  EXPECT_EQ(second["message"], "Slack come off the skip list, so shortcuts expand there again.");

  // Confirmed, with a bad value beside it: asked, then refused, nothing written.
  ASSERT_TRUE(host.confirm("yes")["ok"].get<bool>());
  EXPECT_EQ(host.call(request(4, "main", "settings_save", {{"patch", {{"excluded", Json::array()}, {"skin_tone", "dark"}}}})),
            err(4, "That setting isn't valid."));
  // The yes was for the folders, but the bad skin_tone beside them stops the save, so all seven
  // are still on the list. A patch is written whole or not at all.
  EXPECT_EQ(state::load_settings(env).excluded.size(), 7u);
  EXPECT_EQ(host.log()["confirms"].size(), 3u);
}

// A Never-clean folder that is away while another setting is saved (renamed for a moment) stays
// on the list, unasked, and the next scan still leaves it out.
TEST(SettingsCommands, ANeverCleanFolderAwayForAMomentStaysOnTheList) {
  Home home;
  const auto secret = home.project("code/secret");
  home.project("code/web");
  auto env = home.env();
  // The folder is put on the list straight in the saved settings, before the host starts, so it is
  // there from the first command on.
  auto settings = state::load_settings(env);
  settings.excluded = {secret.string()};
  ASSERT_TRUE(state::save_settings(env, settings));
  CmdHost host(home);

  // Renaming makes the listed path point at nothing while the save below runs. A save that dropped
  // entries without a folder would lose this one.
  fs::rename(secret, home / "code" / "secret-away");
  // The patch doesn't mention the list at all, so any change to it would come from the save
  // itself.
  const auto saved = host.call(request(1, "main", "settings_save", {{"patch", {{"disk_alert_percent", 90}}}}));
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_EQ(saved["value"]["excluded"], Json::array({secret.string()}));
  // No question may be asked either, since the user didn't take anything off the list.
  EXPECT_EQ(host.log()["confirms"], Json::array());
  fs::rename(home / "code" / "secret-away", secret);

  EXPECT_EQ(host.call(request(2, "main", "settings_get"))["value"]["excluded"], Json::array({secret.string()}));
  EXPECT_EQ(state::load_settings(env).excluded, std::vector<std::string>{secret.string()});
  // The folder is back under its old name, so the scan could find it. That it doesn't shows the
  // entry is still in force and not just still listed.
  scan(host, 3);
  std::vector<std::string> paths;
  const auto report = host.call(request(4, "main", "report_get"));
  for (const auto& p : report["value"]["projects"]) paths.push_back(p["path"]);
  EXPECT_EQ(paths, std::vector<std::string>{(home / "code" / "web").string()});
}

// A save waits for the settings' lock off the window's thread: a command the window sends
// meanwhile is answered at once, and the save lands once the lock is let go.
TEST(SettingsCommands, ASaveWaitingForTheLockHoldsUpNothingElse) {
  Home home;
  auto env = home.env();
  CmdHost host(home);
  // The test takes the lock itself, which makes the save wait for as long as the test wants.
  auto held = state::lock_settings(env);
  ASSERT_TRUE(held) << held.error();
  // Sent without waiting, as the answer can't come before the lock is let go further down.
  host.send(request(1, "main", "settings_save", {{"patch", {{"disk_alert_percent", 90}}}}));
  // Waits until the host has the lock file open. Without it the checks below could run before the
  // save had even reached the lock, and would then prove nothing.
  EXPECT_TRUE(dustpail::testing::wait_until_open(host.pid(), home.state() / "settings.json.lock"))
      << "the save came to the lock";
  EXPECT_TRUE(host.call(request(2, "main", "app_info"))["ok"].get<bool>());
  EXPECT_FALSE(host.answered(1)) << "the save still waits";
  // Assigning an error to the result destroys the lock it held, and that releases it. The text of
  // the error doesn't matter.
  held = std::unexpected(std::string("let go"));
  const auto saved = host.answer(1);
  EXPECT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_EQ(state::load_settings(env).disk_alert_percent, 90u);
}

// A save whose wait for the lock runs out says which process holds it, and that it seems stuck
// when that process is stopped.
TEST(SettingsCommands, ASaveThatCantHaveTheLockSaysWhoHoldsIt) {
  Home home;
  // The state folder has to exist before the holder starts, as the lock file is created in it.
  ASSERT_TRUE(state::secure_dir(home.env()));
  dustpail::testing::DpcoreRun holder({"change-lock-hold", "settings.json", "600"}, home.child_env());
  // The holder writes its process id into the lock file. Waiting for that text makes sure that the
  // lock is taken and that its owner can be named.
  ASSERT_TRUE(dustpail::testing::wait_for_text(home.state() / "settings.json.lock", std::to_string(holder.pid()) + "\n"))
      << "the holder noted its id; " << holder.err();
  // A stopped process keeps its locks, so the lock stays taken while its holder can't do anything
  // about it.
  ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The signal is sent at once but takes effect a little later, so the state is polled. A look
  // that fails counts as "not stopped yet", and the limit of one minute keeps a broken test from
  // hanging.
  while (!platform::process_look(static_cast<std::uint32_t>(holder.pid())).value_or(platform::ProcessLook{}).stopped &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // With a wait of 0 seconds the save gives up straight away, so the test doesn't sit through the
  // normal waiting time.
  CmdHost host(home, {{"DUSTPAIL_LOCK_WAIT_SECS", "0"}});
  EXPECT_EQ(host.call(request(1, "main", "settings_save", {{"patch", {{"disk_alert_percent", 90}}}})),
            err(1, fmt::format("Another DustPail process (dpcore, process {}) seems stuck: it was stopped in the middle "
                               "of a change. Let it go on or quit it, then try again.",
                               holder.pid())));
  EXPECT_NE(state::load_settings(home.env()).disk_alert_percent, 90u);
}

TEST(SettingsCommands, AnEntryAddedWhileTheQuestionWasOpenIsNotRemovedUnasked) {
  // The rig runs the commands inside the test process, with a confirmer the test can hold and
  // release. That lets other code change the settings at the exact moment a question is open.
  testing::Rig rig;
  fs::create_directories(rig.home / "a");
  fs::create_directories(rig.home / "b");
  fs::create_directories(rig.home / "c");
  const auto a = (rig.home / "a").string();
  const auto b = (rig.home / "b").string();
  const auto c = (rig.home / "c").string();
  auto settings = state::load_settings(rig.env);
  settings.excluded = {a, b};
  ASSERT_TRUE(state::save_settings(rig.env, settings));

  // When another writer adds c during the question, the answer was given for a list that no longer
  // holds, so nothing is saved and a, b and c all stay. Without the other writer the same answer
  // empties the list.
  struct Case {
    bool other_writer_adds;
    std::optional<std::string> error;
    std::vector<std::string> excluded_after;
  } cases[] = {
      {true, "Your settings changed in the meantime, so nothing was saved. Try again.", {a, b, c}},
      {false, {}, {}},
  };
  for (const auto& k : cases) {
    // Each round starts from the same two folders, whatever the round before left behind.
    settings.excluded = {a, b};
    ASSERT_TRUE(state::save_settings(rig.env, settings));
    rig.doubles.confirmer.queue(ScriptedConfirmer::Answer::hold);
    Outcome<json::Json> reply;
    // settings_save doesn't return while its question is open, so it runs on a thread of its own
    // and this one stays free to write and to release.
    std::thread saver([&] { reply = settings_save(rig.app, Json{{"excluded", Json::array()}}); });
    // The other writer may start once the question is open. Any earlier, and its change could
    // already be part of what the save had read.
    rig.doubles.confirmer.wait_held(1);
    if (k.other_writer_adds) {
      ASSERT_TRUE(state::update_settings(rig.env, [&](state::Settings now) -> Result<state::Settings> {
        now.excluded.push_back(c);
        return now;
      }));
    }
    ASSERT_TRUE(rig.doubles.confirmer.release(true));
    // The reply is written by the other thread, so it may be read only after the join.
    saver.join();
    EXPECT_EQ(dustpail::testing::error_of(reply), k.error.value_or(""));
    EXPECT_EQ(state::load_settings(rig.env).excluded, k.excluded_after);
  }
}

// The question waits in a loop that goes on delivering the page's messages: a second save that
// would ask is refused while the first one asks; one that asks nothing still saves.
TEST(SettingsCommands, ASecondQuestionIsNeverAskedOverTheOpenOne) {
  testing::Rig rig;
  fs::create_directories(rig.home / "a");
  fs::create_directories(rig.home / "b");
  const auto a = (rig.home / "a").string();
  const auto b = (rig.home / "b").string();
  auto settings = state::load_settings(rig.env);
  settings.excluded = {a, b};
  ASSERT_TRUE(state::save_settings(rig.env, settings));

  rig.doubles.confirmer.queue(ScriptedConfirmer::Answer::hold);
  Outcome<json::Json> first;
  // The first save takes a off the list and keeps b. It is held at its question while the others
  // are tried.
  std::thread saver([&] { first = settings_save(rig.app, Json{{"excluded", Json::array({b})}}); });
  rig.doubles.confirmer.wait_held(1);
  // This save would have to ask too, as b would leave the list. It is refused at once and doesn't
  // queue behind the open question, so this call can be made on the test's own thread.
  EXPECT_EQ(dustpail::testing::error_of(settings_save(rig.app, Json{{"excluded", Json::array()}})),
            "DustPail is still asking about another change to your settings. Answer that first, then try again.");
  // Turning the digest on takes nothing off a list, so it needs no question and goes through while
  // the first save is still waiting.
  EXPECT_TRUE(settings_save(rig.app, Json{{"weekly_digest", true}}));
  EXPECT_EQ(rig.doubles.confirmer.asked().size(), 1u);
  ASSERT_TRUE(rig.doubles.confirmer.release(true));
  saver.join();
  ASSERT_TRUE(first) << first.error().text;
  // Both changes are there in the end: the first save, written last, brings in its own change
  // without putting back the older value of weekly_digest.
  EXPECT_EQ(state::load_settings(rig.env).excluded, std::vector<std::string>{b});
  EXPECT_TRUE(state::load_settings(rig.env).weekly_digest);

  // The question is closed: the next save asks again.
  rig.doubles.confirmer.queue(ScriptedConfirmer::Answer::no);
  EXPECT_EQ(dustpail::testing::error_of(settings_save(rig.app, Json{{"excluded", Json::array()}})),
            "Cancelled. Nothing changed.");
  EXPECT_EQ(rig.doubles.confirmer.asked().size(), 2u);
}

// Every command that changes the settings takes its turn in the order the page sent it: a
// reset sent while a save still asks its question lands after that save, not before it.
TEST(SettingsCommands, AResetSentAfterASaveLandsAfterIt) {
  testing::Rig rig;
  fs::create_directories(rig.home / "a");
  auto settings = state::load_settings(rig.env);
  settings.excluded = {(rig.home / "a").string()};
  ASSERT_TRUE(state::save_settings(rig.env, settings));

  // Two answers are queued in the order in which the questions must come: the save's is held, the
  // reset's gets a yes straight away.
  rig.doubles.confirmer.queue(ScriptedConfirmer::Answer::hold);
  rig.doubles.confirmer.queue(ScriptedConfirmer::Answer::yes);
  testing::Replies replies;
  // Sent through the command table and not by calling settings_save, because the order of turns is
  // what is being tested.
  route(rig.app, commands(),
        Request{"main", "settings_save", Json{{"patch", {{"excluded", Json::array()}, {"disk_alert_percent", 90}}}},
                replies.reply()});
  rig.doubles.confirmer.wait_held(1);
  route(rig.app, commands(), Request{"main", "settings_reset", Json::object(), replies.reply()});
  // A reset that went ahead of its turn would answer while the save still asks: it gets the
  // time to (two seconds), then the save's question is answered.
  for (int i = 0; i < 200 && replies.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(replies.count(), 0u) << "nothing answered while the save asks";
  ASSERT_TRUE(rig.doubles.confirmer.release(true));
  // Both replies are collected after the release. The first must be the save with its 90, the
  // second the reset with the defaults.
  const auto got = replies.wait(2);
  ASSERT_TRUE(got[0]) << got[0].error().text;
  ASSERT_TRUE(got[1]) << got[1].error().text;
  EXPECT_EQ((*got[0])["disk_alert_percent"], 90) << "the save answered first";
  EXPECT_EQ(*got[1], state::to_json(state::Settings{})) << "then the reset";
  // If the reset had gone first, the save's 90 would still be there now.
  EXPECT_EQ(state::load_settings(rig.env), state::Settings{});
  const auto asked = rig.doubles.confirmer.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].title, "Reset settings?");
}

TEST(SettingsCommands, ResetKeepsTheExpanderSwitchAfterItsConfirmation) {
  Home home;
  auto env = home.env();
  auto settings = state::load_settings(env);
  // Four settings are moved away from their defaults. One of them has to survive the reset and the
  // other three have to go back.
  settings.expand_snippets = true;
  settings.weekly_digest = true;
  settings.update_check = false;
  settings.disk_alert_percent = 60;
  ASSERT_TRUE(state::save_settings(env, settings));
  CmdHost host(home);
  // No answer was prepared for this dialog, and it counts as declined, so a missing answer never
  // lets a change through.
  EXPECT_EQ(host.call(request(1, "main", "settings_reset")), err(1, "Cancelled. Nothing changed.", "cancelled"));
  EXPECT_EQ(state::load_settings(env), settings);
  ASSERT_TRUE(host.confirm("yes")["ok"].get<bool>());
  // What is expected is a fresh set of settings with the expander switch carried over. The digest,
  // the update check and the percentage are back at their defaults.
  state::Settings want;
  want.expand_snippets = true;
  EXPECT_EQ(host.call(request(2, "main", "settings_reset")), ok(2, state::to_json(want)));
  const auto asked = host.log()["confirms"];
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], (Json{{"title", "Reset settings?"},
                            {"message", "Folders to scan, skipped folders and snippet options go back to how they came. "
                                        "Your snippets, protected folders and history stay."},
                            {"button", "Reset"}}));
}

TEST(SettingsCommands, LoginItemIsAnAutostartEntry) {
  Home home;
  CmdHost host(home);
  // The desktop starts what it finds in this folder at login, so the setting is the file itself:
  // on when it is there, off when it isn't.
  const auto entry = home / ".config/autostart/app.dustpail.DustPail.desktop";
  EXPECT_EQ(host.call(request(1, "main", "login_item_get")), ok(1, false));
  EXPECT_EQ(host.call(request(2, "main", "login_item_set", {{"on", true}})), ok(2, true));
  const auto text = dustpail::testing::read_file(entry);
  // The program named in the entry is the one that is running, which is cmdhost in this test, with
  // its links resolved and in quotes.
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=DustPail\nExec=\"" + fs::canonical(DUSTPAIL_CMDHOST).string() + "\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(host.call(request(3, "main", "login_item_get")), ok(3, true));
  EXPECT_EQ(host.call(request(4, "main", "login_item_set", {{"on", false}})), ok(4, false));
  // Turning it off removes the file and doesn't leave a disabled entry behind.
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(host.call(request(5, "main", "login_item_get")), ok(5, false));
}

// An update installed beside the running program that couldn't restart: the kernel now names
// the running file ".../dustpail (deleted)". The entry names the program's path all the same.
TEST(SettingsCommands, TheLoginItemNamesTheProgramPathReadAtStart) {
  Home home;
  dustpail::testing::TempDir dir;
  const fs::path program = dir / "bin" / "dustpail";
  fs::create_directories(program.parent_path());
  std::error_code linked;
  // A hard link is quick but works only within one file system, so a copy is made when linking
  // fails. Either way the program gets a path of its own that the test can replace.
  fs::create_hard_link(DUSTPAIL_CMDHOST, program, linked);
  if (linked) fs::copy_file(DUSTPAIL_CMDHOST, program);
  // Taken before the rename, while the path still leads to the program the host is started from.
  const std::string real = fs::canonical(program).string();
  CmdHost host(home, {}, {}, {}, program.string());
  EXPECT_EQ(host.call(request(1, "main", "login_item_get")), ok(1, false));
  // The new program file is renamed over the old one, as an install does.
  dustpail::testing::write_file(dir / "bin" / ".dustpail-new", "#!/bin/sh\n", 0755);
  // The rename puts a new file under the same name, while the running process keeps the old one
  // open.
  fs::rename(dir / "bin" / ".dustpail-new", program);
  // Makes sure the situation is real: if the kernel didn't add " (deleted)" here, the check on the
  // entry would pass without testing anything.
  ASSERT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(host.pid()) / "exe").string(),
            real + " (deleted)");

  EXPECT_EQ(host.call(request(2, "main", "login_item_set", {{"on", true}})), ok(2, true));
  const auto text = dustpail::testing::read_file(home / ".config/autostart/app.dustpail.DustPail.desktop");
  // The line has to end right after the quoted path, so a " (deleted)" carried over from the
  // kernel's name would make this fail.
  EXPECT_NE(text.find("\nExec=\"" + real + "\"\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace dustpail::app

namespace dustpail::autostart {
namespace {

TEST(Autostart, ExecValueQuotesThePathWithTheEntrysEscapes) {
  // Quotes, "$", backquotes and backslashes are escaped twice, once for the quoted argument and
  // once for the entry's string: a"b becomes a\\"b, and one backslash becomes four. "%" is doubled
  // because a single one starts a field code. A relative path or one with a line break can't be
  // written as an entry and gives no value.
  struct Case {
    const char* program;
    std::optional<std::string> want;
  } cases[] = {
      {"/usr/bin/dustpail", R"("/usr/bin/dustpail")"},
      {"/opt/My Apps/dustpail", R"("/opt/My Apps/dustpail")"},
      {"/opt/a\"b$c`d/dp", R"("/opt/a\\"b\\$c\\`d/dp")"},
      {"/opt/back\\slash/dp", R"("/opt/back\\\\slash/dp")"},
      {"/opt/100%/dp", R"("/opt/100%%/dp")"},
      {"relative/dp", std::nullopt},
      {"/opt/new\nline/dp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_value(c.program), c.want) << c.program;
}

}  // namespace
}  // namespace dustpail::autostart
