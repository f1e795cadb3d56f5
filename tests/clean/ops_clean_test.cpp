// The cleaning operations of dpcore end to end: a saved scan of a real fixture project,
// planned, cleaned, journaled, undone with a fake npm, and the weekly review over it.
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/cache.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/clean/rules.h"
#include "tests/clean/fixture.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json
using t::dpcore;

TEST(DpcoreClean, PlanRunJournalUndoAndReview) {
  t::World w;
  const fs::path shop = t::node_project(w.home() / "code" / "shop", 100);
  const fs::path live = t::node_project(w.home() / "code" / "live", 1);
  model::ScanReport report;
  auto dead = t::project_record(shop, model::State::Dead, {t::regen_finding(shop / "node_modules", 900),
                                                            t::regen_finding(shop / "dist", 100, "build output")});
  dead.commit_count = 1;
  dead.reclaimable_bytes = 1000;
  report.projects.push_back(dead);
  auto alive = t::project_record(live, model::State::Alive, {t::regen_finding(live / "dist", 5)});
  alive.reclaimable_bytes = 5;
  report.projects.push_back(alive);
  report.summary.reclaimable_bytes = 1005;
  state::save_cache(w.env(), report);

  // What the folders take now, as du counts them: what the plan offers and the run frees.
  const std::uint64_t du = std::stoull(t::sh("du -sB1 --total node_modules dist | tail -n 1 | cut -f1", shop));
  const auto plan = dpcore(w, {"clean-plan"});
  ASSERT_EQ(plan["items"].size(), 2u);
  EXPECT_EQ(plan["bytes"], du);
  EXPECT_EQ(plan["items"][0]["restore"], nl::json::parse(R"([["npm","ci"]])"));  // with the lock file as it is
  const auto named = dpcore(w, {"clean-plan", "--names", "live", "--sleeping"});
  EXPECT_EQ(named["skipped"][0]["reason"], "is active: only dead projects are cleaned");

  const auto check = dpcore(w, {"clean-check", (shop / "dist").string()});
  EXPECT_EQ(check, nl::json::parse(R"({"project":null,"item":null})"));
  EXPECT_EQ(dpcore(w, {"clean-check", (live / "dist").string()})["project"], "was worked on 1 day ago, no longer dead");

  // A damaged protected list makes planning refuse instead of planning without protections.
  t::write_file(w.state() / "protected.json", "[\"/x\"", 0600);
  std::string err;
  dpcore(w, {"clean-plan"}, 1, &err);
  EXPECT_FALSE(err.empty());
  dpcore(w, {"clean-run"}, 1);
  EXPECT_TRUE(fs::exists(shop / "node_modules"));
  fs::remove(w.state() / "protected.json");

  const auto run = t::dpcore_on_full_disk(w, {"clean-run"});
  EXPECT_EQ(run["freed"], du);
  EXPECT_FALSE(run.contains("scan_warning"));  // the saved scan was trimmed
  EXPECT_EQ(run["done"].size(), 2u);
  EXPECT_EQ(run["events"].size(), 2u);
  EXPECT_FALSE(fs::exists(shop / "node_modules"));
  EXPECT_FALSE(fs::exists(shop / "dist"));
  EXPECT_TRUE(fs::exists(shop / "package.json"));
  const auto trimmed = state::read_cache(w.env());
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->projects[0].findings.size(), 0u);
  EXPECT_EQ(trimmed->summary.reclaimable_bytes, 5u);

  const auto journal = dpcore(w, {"journal"});
  ASSERT_EQ(journal["runs"].size(), 1u);
  EXPECT_EQ(journal["runs"][0]["run"], run["run"]);
  EXPECT_EQ(journal["runs"][0]["folders"], 2);
  EXPECT_EQ(journal["entries"].size(), 4u);
  EXPECT_EQ(dpcore(w, {"journal", "1"}), journal);

  const auto undo = dpcore(w, {"undo-plan"});
  EXPECT_EQ(undo["run"], run["run"]);
  ASSERT_EQ(undo["steps"].size(), 1u);
  EXPECT_EQ(undo["steps"][0]["args"], nl::json::parse(R"(["npm","ci"])"));
  EXPECT_EQ(undo["items"].size(), 1u);  // dist comes back with the next build

  const fs::path record = w.home() / "npm-calls.txt";
  t::write_file(w.home() / ".local" / "bin" / "npm",
                "#!/bin/sh\necho \"$PWD|$*\" >> '" + record.string() + "'\nmkdir -p node_modules\n", 0755);
  ::chmod((w.home() / ".local" / "bin" / "npm").c_str(), 0755);
  const auto npm = util::find_tool(w.env(), "npm");
  if (npm && *npm == w.home() / ".local" / "bin" / "npm") {
    const auto undone = dpcore(w, {"undo-run"});
    EXPECT_EQ(undone["failed"], 0);
    EXPECT_EQ(t::read_file(record), shop.string() + "|ci\n");
    EXPECT_TRUE(fs::exists(shop / "node_modules"));
    EXPECT_EQ(dpcore(w, {"journal"})["runs"][0]["undone"], true);
  }

  // The review: the dead project without a remote and with a commit is queued; a decision
  // takes it out and counts in the week.
  const auto review = dpcore(w, {"review-get"});
  ASSERT_EQ(review["queue"].size(), 1u);
  EXPECT_EQ(review["queue"][0]["path"], shop.string());
  const auto decided = dpcore(w, {"review-decide", shop.string(), "finish"});
  EXPECT_TRUE(decided["queue"].empty());
  EXPECT_EQ(decided["week"]["reviewed"], 1);
  EXPECT_EQ(decided["on_list"][0]["path"], shop.string());
  const auto done = dpcore(w, {"review-done", shop.string()});
  EXPECT_TRUE(done["on_list"].empty());
  dpcore(w, {"review-decide", shop.string(), "later"}, 1);
  dpcore(w, {"review-decide", (w.home() / "nope").string(), "skip"}, 1);
}

// The trimmed scan can't be saved (the disk is full): the command line says so, as the app
// does, instead of answering plain success.
TEST(DpcoreClean, ASavedScanThatCantBeTrimmedIsSaid) {
  t::World w;
  const fs::path shop = t::node_project(w.home() / "code" / "shop", 100);
  model::ScanReport report;
  auto dead = t::project_record(shop, model::State::Dead, {t::regen_finding(shop / "node_modules", 900)});
  dead.commit_count = 1;
  dead.last_subject = std::string(100'000, 's');  // far larger than the disk takes below
  report.projects.push_back(dead);
  state::save_cache(w.env(), report);

  nl::json run;
  {
    t::FileSizeLimit disk(50'000);  // the journal's lines fit
    run = t::dpcore_on_full_disk(w, {"clean-run"});
  }
  EXPECT_EQ(run["done"].size(), 1u);
  EXPECT_FALSE(fs::exists(shop / "node_modules"));
  EXPECT_EQ(run["scan_warning"], "DustPail couldn't update your last scan because the disk is full, so it still lists the folders that were removed. "
                                 "Free some disk space, then scan again.");
}

// What the install tools a test starts (or has dpcore start) need to stay off the network.
std::vector<std::pair<std::string, std::string>> offline_vars() {
  return {{"npm_config_update_notifier", "false"}, {"npm_config_audit", "false"}, {"npm_config_fund", "false"},
          {"npm_config_offline", "true"},          {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}, {"PIP_NO_INDEX", "1"},
          {"CARGO_NET_OFFLINE", "true"}};
}

// dpcore in the world with extra variables for the tools it starts (their network chatter off),
// and `more`.
nl::json dpcore_with(const t::World& w, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::vector<std::string> argv = {DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = w.child_env();
  for (const auto& v : offline_vars()) env.push_back(v);
  for (const auto& v : more) env.push_back(v);
  const auto r = t::run_command(argv, std::nullopt, env);
  EXPECT_EQ(r.exit_code, 0) << args.front() << ": " << r.err;
  return r.exit_code == 0 ? nl::json::parse(r.out) : nl::json(nullptr);
}

// The finding of the folder at `path` in a dpcore scan's answer.
nl::json finding_at(const nl::json& scan, const fs::path& path) {
  for (const auto& p : scan["projects"]) {
    for (const auto& f : p["findings"]) {
      if (f["path"] == path.string()) return f;
    }
  }
  ADD_FAILURE() << "no finding at " << path;
  return nullptr;
}

// A node project under git whose dependency is a local folder, so npm installs it offline; its
// committed lock file is `lock`, and its files and commit are 100 days old.
fs::path local_dep_project(const fs::path& dir, const std::string& dependencies, const std::string& lock) {
  t::GitRepo repo(dir);
  const std::int64_t when = t::now_seconds() - 100 * t::kDay;
  repo.commit("start", when,
              {{".gitignore", "node_modules/\n"},
               {"package.json", R"({"name":"p","version":"1.0.0","dependencies":)" + dependencies + "}"},
               {"package-lock.json", lock},
               {"dep/package.json", R"({"name":"dep","version":"1.0.0"})"},
               {"dep2/package.json", R"({"name":"dep2","version":"1.0.0"})"}});
  t::write_file(dir / "node_modules/.package-lock.json", R"({"name":"p","lockfileVersion":3})");
  fs::create_directory_symlink("../dep", dir / "node_modules/dep");
  t::age_tree(dir, when);
  return dir;
}

// npm 6's lock file: a current `npm install` rewrites it, `npm ci` reads it as it is.
constexpr const char* kOldLock = R"({
  "name": "p",
  "version": "1.0.0",
  "lockfileVersion": 1,
  "requires": true,
  "dependencies": {
    "dep": {
      "version": "file:dep"
    }
  }
}
)";

// A node_modules folder comes back with its lock file as it is: the clean's undo leaves no
// tracked file changed. Where the lock file is out of date the step fails with npm's reason and
// the install to run by hand.
TEST(DpcoreRestore, AnUndoKeepsTheCommittedLockFile) {
  t::World w;
  if (!util::find_tool(w.env(), "npm")) GTEST_SKIP() << "npm isn't installed";
  const fs::path shop = local_dep_project(w.home() / "code/shop", R"({"dep":"file:./dep"})", kOldLock);
  // Its package.json asks for dep2, which the lock file doesn't hold.
  const fs::path stale = local_dep_project(w.home() / "code/stale", R"({"dep":"file:./dep","dep2":"file:./dep2"})",
                                           kOldLock);

  const auto scan = dpcore_with(w, {"scan", (w.home() / "code").string()});
  EXPECT_EQ(finding_at(scan, shop / "node_modules")["restore_command"], "npm ci");
  const auto plan = dpcore_with(w, {"clean-plan"});
  ASSERT_EQ(plan["items"].size(), 2u) << plan.dump();
  for (const auto& item : plan["items"]) EXPECT_EQ(item["restore"], nl::json::parse(R"([["npm","ci"]])"));
  ASSERT_EQ(dpcore_with(w, {"clean-run"})["done"].size(), 2u);
  ASSERT_FALSE(fs::exists(shop / "node_modules"));

  const auto undone = dpcore_with(w, {"undo-run"});
  EXPECT_EQ(undone["failed"], 1);
  for (const auto& step : undone["steps"]) {
    if (step["dir"] == shop.string()) {
      EXPECT_EQ(step["error"], nullptr);
    } else {
      const std::string error = step["error"].is_string() ? step["error"].get<std::string>() : "";
      EXPECT_NE(error.find("`npm ci` can only install packages when your package.json and package-lock.json"),
                std::string::npos)
          << error;
      EXPECT_TRUE(error.ends_with(" Run `npm install` yourself in ~/code/stale.")) << error;
    }
  }
  EXPECT_TRUE(fs::exists(shop / "node_modules/dep/package.json"));
  EXPECT_EQ(t::GitRepo::existing(shop).git({"status", "--porcelain"}), "");
  EXPECT_EQ(t::GitRepo::existing(stale).git({"status", "--porcelain"}), "");
}

// A project under git whose regenerable folder the real tool makes: `files` are written, the
// `make` commands run in the project (offline, in the world's home), everything git doesn't
// ignore is committed, and the project with its folder is then 100 days old.
fs::path tool_project(const t::World& w, const fs::path& dir, const std::map<std::string, std::string>& files,
                      const std::vector<std::vector<std::string>>& make,
                      const std::vector<std::pair<std::string, std::string>>& vars = {}) {
  t::GitRepo repo(dir);
  for (const auto& [name, content] : files) t::write_file(dir / name, content);
  auto env = offline_vars();
  env.emplace_back("HOME", w.home().string());
  for (const auto& v : vars) env.push_back(v);
  for (const auto& command : make) {
    const auto r = t::run_command(command, dir, env);
    EXPECT_EQ(r.exit_code, 0) << command.front() << ": " << r.out << r.err;
  }
  const std::int64_t when = t::now_seconds() - 100 * t::kDay;
  repo.commit("start", when, files);
  t::age_tree(dir, when);
  return dir;
}

// The folders a dpcore clean removed, and why it left the others alone.
std::set<std::string> removed(const nl::json& run) {
  std::set<std::string> out;
  for (const auto& item : run["done"]) out.insert(text::path_from_record(item["path"].get<std::string>()));
  return out;
}
std::map<std::string, std::string> left_alone(const nl::json& run) {
  std::map<std::string, std::string> out;
  for (const auto& s : run["skipped"]) {
    out[text::path_from_record(s["item"]["path"].get<std::string>())] = s["reason"].get<std::string>();
  }
  return out;
}

// A node project whose one package is a local tarball (with a test certificate of its own), so
// npm needs no registry: installed by npm, its lock file committed.
fs::path npm_project(const t::World& w, const fs::path& dir, const fs::path& npm) {
  const fs::path src = dir.parent_path() / (dir.filename().string() + "-tarball") / "package";
  t::write_file(src / "package.json", R"({"name":"tiny","version":"1.0.0","main":"index.js"})");
  t::write_file(src / "index.js", "module.exports = 1;\n");
  t::write_file(src / "test/server.pem", "-----BEGIN CERTIFICATE-----\n");
  fs::create_directories(dir / "vendor");
  t::sh("tar czf '" + (dir / "vendor/tiny-1.0.0.tgz").string() + "' package", src.parent_path());
  fs::remove_all(src.parent_path());
  return tool_project(
      w, dir,
      {{".gitignore", "node_modules/\n"},
       {"package.json", R"({"name":"shop","version":"1.0.0","private":true,"dependencies":{"tiny":"file:vendor/tiny-1.0.0.tgz"}})"}},
      {{npm.string(), "install"}});
}

// cargo for a world of its own, when this computer has it: its program and the variables it
// needs there (rustup's folders in this computer's own home, when cargo is rustup's).
struct Cargo {
  fs::path program;
  std::vector<std::pair<std::string, std::string>> vars;
};
std::optional<Cargo> real_cargo(const t::World& w) {
  const char* home = std::getenv("HOME");
  if (home && fs::exists(fs::path(home) / ".cargo/bin/cargo") && fs::exists(fs::path(home) / ".rustup")) {
    const fs::path link = w.home() / ".cargo/bin/cargo";
    fs::create_directories(link.parent_path());
    fs::create_symlink(fs::path(home) / ".cargo/bin/cargo", link);
    return Cargo{link, {{"RUSTUP_HOME", std::string(home) + "/.rustup"}, {"CARGO_HOME", std::string(home) + "/.cargo"}}};
  }
  if (const auto found = util::find_tool(w.env(), "cargo")) return Cargo{*found, {}};
  return std::nullopt;
}

// A Python environment beside a requirements.txt and a pyproject.toml, on a computer without
// uv: the scan, the plan and the undo all use python3 and the environment's own pip, and the
// undo brings the environment back. The environment was made without pip, as uv makes them;
// the one the undo makes holds pip, which brings certifi's cacert.pem, and is cleaned again. A
// key or an .env a person put in it keeps it.
TEST(DpcoreRestore, OneRestoreCommandFromTheScanToTheUndo) {
  t::World w;
  if (util::find_tool(w.env(), "uv")) GTEST_SKIP() << "uv is installed here";
  const auto python3 = util::find_tool(w.env(), "python3");
  if (!python3) GTEST_SKIP() << "python3 isn't installed";
  const fs::path tool = tool_project(w, w.home() / "code/tool",
                                     {{".gitignore", "venv/\n"},
                                      {"requirements.txt", ""},  // nothing to download
                                      {"pyproject.toml", "[project]\nname = \"tool\"\nversion = \"0.1.0\"\n"},
                                      {"main.py", "print('hi')\n"}},
                                     {{python3->string(), "-m", "venv", "--without-pip", "venv"}});
  ASSERT_TRUE(fs::exists(tool / "venv/pyvenv.cfg"));

  const std::string line = "python3 -m venv venv && venv/bin/pip install -r requirements.txt";
  const auto commands = nl::json::parse(R"([["python3","-m","venv","venv"],["venv/bin/pip","install","-r","requirements.txt"]])");
  const auto scan = dpcore_with(w, {"scan", (w.home() / "code").string()});
  EXPECT_EQ(finding_at(scan, tool / "venv")["restore_command"], line);
  const auto plan = dpcore_with(w, {"clean-plan"});
  ASSERT_EQ(plan["items"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["items"][0]["restore"], commands);
  EXPECT_EQ(plan["undo_gaps"], nl::json::array());
  ASSERT_EQ(dpcore_with(w, {"clean-run"})["done"].size(), 1u);
  ASSERT_FALSE(fs::exists(tool / "venv"));

  const auto undo = dpcore_with(w, {"undo-plan"});
  ASSERT_EQ(undo["steps"].size(), 2u);
  EXPECT_EQ(undo["steps"][0]["args"], commands[0]);
  EXPECT_EQ(undo["steps"][1]["args"], commands[1]);
  const auto undone = dpcore_with(w, {"undo-run"});
  EXPECT_EQ(undone["failed"], 0) << undone.dump();
  EXPECT_TRUE(fs::exists(tool / "venv/pyvenv.cfg"));
  EXPECT_TRUE(fs::exists(tool / "venv/bin/pip"));
  EXPECT_EQ(t::GitRepo::existing(tool).git({"status", "--porcelain"}), "");

  // The person's files in the environment itself keep it; pip's own don't.
  const fs::path venv = tool / "venv";
  dpcore_with(w, {"scan", (w.home() / "code").string()});
  for (const char* theirs : {"server.pem", ".env"}) {
    t::write_file(venv / theirs, "mine\n");
    const auto kept = dpcore_with(w, {"clean-run"});
    EXPECT_EQ(left_alone(kept), (std::map<std::string, std::string>{
                                    {venv.string(), std::string("it holds ") + theirs + ", which may be yours"}}));
    fs::remove(venv / theirs);
  }
  const auto again = dpcore_with(w, {"clean-run"});
  EXPECT_EQ(removed(again), std::set<std::string>{venv.string()}) << again.dump();
}

// The one folder of `parent` whose name starts with `prefix` (a Python's lib/python3.x); the
// parent itself when there isn't exactly one.
fs::path only_folder(const fs::path& parent, std::string_view prefix) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(parent)) {
    if (e.is_directory() && e.path().filename().string().starts_with(prefix)) found.push_back(e.path());
  }
  EXPECT_EQ(found.size(), 1u) << parent << " " << prefix;
  return found.size() == 1 ? found.front() : parent;
}

// The content guard over trees the real tools made: a Python environment with pip (certifi's
// cacert.pem inside it), a node_modules from npm whose package holds a certificate of its own,
// and a Rust target whose build script writes a test certificate, as openssl-sys's does. The
// tools' own files pass; a person's key, database or .env anywhere else keeps the folder (in
// a node_modules only a repository does: its walk doesn't look at names).
TEST(RealTrees, TheGuardPassesTheToolsOwnFilesAndKeepsAPersons) {
  t::World w;
  const fs::path code = w.home() / "code";
  struct Kind {
    std::string name;
    fs::path folder;
    std::vector<fs::path> tools;   // files with precious names the tool made there
    std::vector<fs::path> theirs;  // places a person's file keeps the folder
    std::vector<fs::path> passing;  // places a person's file doesn't (where the walk ignores names)
  };
  std::vector<Kind> kinds;
  std::vector<std::string> missing;

  if (const auto python3 = util::find_tool(w.env(), "python3")) {
    const fs::path app = tool_project(w, code / "py", {{".gitignore", ".venv/\n"}}, {{python3->string(), "-m", "venv", ".venv"}});
    const fs::path venv = app / ".venv";
    const fs::path lib = only_folder(venv / "lib", "python");
    const fs::path packages = lib / "site-packages";
    kinds.push_back({"a Python environment", venv, {packages / "pip/_vendor/certifi/cacert.pem"},
                     {venv / "server.pem", venv / ".env", venv / "bin/notes.db", lib / "deploy.key",
                      packages / "app.sqlite", venv / "share/keys/id.p12"},
                     {}});
  } else {
    missing.push_back("python3");
  }
  if (const auto npm = util::find_tool(w.env(), "npm")) {
    const fs::path shop = npm_project(w, code / "shop", *npm);
    const fs::path modules = shop / "node_modules";
    kinds.push_back({"a node_modules", modules, {modules / "tiny/test/server.pem"}, {},
                     {modules / ".env", modules / "tiny/local.db"}});
  } else {
    missing.push_back("npm");
  }
  const auto cargo = real_cargo(w);
  if (cargo) {
    const fs::path crate = tool_project(
        w, code / "crate",
        {{".gitignore", "target/\n"},
         {"Cargo.toml", "[package]\nname = \"crate\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"},
         {"build.rs",
          "fn main() {\n"
          "    let out = std::path::PathBuf::from(std::env::var(\"OUT_DIR\").unwrap());\n"
          "    std::fs::write(out.join(\"test.pem\"), \"-----BEGIN CERTIFICATE-----\\n\").unwrap();\n"
          "}\n"},
         {"src/main.rs", "fn main() {}\n"}},
        {{cargo->program.string(), "build", "--offline"}}, cargo->vars);
    const fs::path target = crate / "target";
    // Of the crate's two build folders (the script's program, and its run), the run's.
    fs::path run = target / "debug/build";
    for (const auto& e : fs::directory_iterator(target / "debug/build")) {
      if (e.path().filename().string().starts_with("crate-") && fs::is_directory(e.path() / "out")) run = e.path();
    }
    kinds.push_back({"a Rust target", target, {run / "out/test.pem"},
                     {target / "id.key", target / "debug/app.db", target / "debug/.env",
                      target / "release/keys/deploy.pem", run / "keep.pem", target / "debug/examples/local.sqlite"},
                     {}});
  } else {
    missing.push_back("cargo");
  }

  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    for (const auto& file : k.tools) EXPECT_TRUE(fs::is_regular_file(file)) << "the tool didn't make " << file;
    EXPECT_EQ(clean::content_guard(k.folder), std::nullopt);
    for (const auto& file : k.theirs) {
      const bool fresh = !fs::exists(file.parent_path());
      t::write_file(file, "mine\n");
      EXPECT_EQ(clean::content_guard(k.folder), "it holds " + file.filename().string() + ", which may be yours") << file;
      fs::remove(file);
      if (fresh) fs::remove(file.parent_path());
    }
    for (const auto& file : k.passing) {
      t::write_file(file, "mine\n");
      EXPECT_EQ(clean::content_guard(k.folder), std::nullopt) << file;
      fs::remove(file);
    }
    EXPECT_EQ(clean::content_guard(k.folder), std::nullopt);
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed here: " << fmt::format("{}", fmt::join(missing, ", "));
}

// A node_modules made by npm from a committed lock file, and a Rust target when cargo is here,
// are cleaned, brought back and cleaned again. (Python environments: above.)
TEST(DpcoreRealTrees, NodeAndRustFoldersAreCleanedUndoneAndCleanedAgain) {
  t::World w;
  const auto npm = util::find_tool(w.env(), "npm");
  const auto cargo = real_cargo(w);
  if (!npm && !cargo) GTEST_SKIP() << "neither npm nor cargo is installed";
  const fs::path code = w.home() / "code";
  std::set<std::string> want;
  fs::path shop, crate;
  if (npm) {
    shop = npm_project(w, code / "shop", *npm);
    ASSERT_TRUE(fs::exists(shop / "package-lock.json"));
    ASSERT_TRUE(fs::exists(shop / "node_modules/tiny/test/server.pem"));
    want.insert((shop / "node_modules").string());
  }
  const auto vars = cargo ? cargo->vars : std::vector<std::pair<std::string, std::string>>{};
  if (cargo) {
    crate = tool_project(w, code / "crate",
                         {{".gitignore", "target/\n"},
                          {"Cargo.toml", "[package]\nname = \"crate\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"},
                          {"src/main.rs", "fn main() {}\n"}},
                         {{cargo->program.string(), "build", "--offline"}}, vars);
    ASSERT_TRUE(fs::exists(crate / "target/debug"));
    want.insert((crate / "target").string());
  }

  dpcore_with(w, {"scan", code.string()}, vars);
  const auto first = dpcore_with(w, {"clean-run"}, vars);
  EXPECT_EQ(removed(first), want) << first.dump();
  for (const auto& f : want) EXPECT_FALSE(fs::exists(f)) << f;

  if (npm) {
    const auto undone = dpcore_with(w, {"undo-run"}, vars);
    EXPECT_EQ(undone["failed"], 0) << undone.dump();
    EXPECT_TRUE(fs::exists(shop / "node_modules/tiny/index.js"));
    EXPECT_EQ(t::GitRepo::existing(shop).git({"status", "--porcelain"}), "");
  }
  if (cargo) {
    // A Rust target has no undo command: it comes back with the next build, which makes the
    // project worked on. A build by hand, then the time that passes.
    EXPECT_FALSE(fs::exists(crate / "target"));
    auto env = vars;
    env.emplace_back("HOME", w.home().string());
    EXPECT_EQ(t::run_command({cargo->program.string(), "build", "--offline"}, crate, env).exit_code, 0);
    t::age_tree(crate, t::now_seconds() - 100 * t::kDay);
  }

  dpcore_with(w, {"scan", code.string()}, vars);
  const auto again = dpcore_with(w, {"clean-run"}, vars);
  EXPECT_EQ(removed(again), want) << again.dump();
}

// npm reads the path of the folder it works in as text, so in a folder whose name isn't valid
// UTF-8 ("x" and the byte E9, a Latin-1 é) it works in the look-alike whose name has U+FFFD
// there: another project, whose packages an `npm ci` replaces, or a new folder it makes. The
// preview says before anything is deleted that Undo won't run npm there, and the undo says so
// and runs nothing. While the look-alike exists the folder is still inside its own repo.
TEST(DpcoreRestore, NoInstallToolRunsWhereItWouldMisreadThePath) {
  t::World w;
  const auto npm = util::find_tool(w.env(), "npm");
  if (!npm) GTEST_SKIP() << "npm isn't installed";
  const fs::path code = w.home() / "code";
  // Dead projects with a lock file beside their packages.
  const fs::path x = t::node_project(code / "x\xE9", 100), y = t::node_project(code / "y\xE9", 100);
  // x's look-alike is there from the start: a repository of its own with a package of its own.
  const fs::path x_like = code / "x\xEF\xBF\xBD";
  t::GitRepo other(x_like);
  t::write_file(x_like / "package.json", R"({"name":"other","version":"1.0.0"})");
  t::write_file(x_like / "package-lock.json",
                R"({"name":"other","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{"":{"name":"other","version":"1.0.0"}}})");
  t::write_file(x_like / "node_modules/own/index.js", "module.exports = 'mine';\n");
  const fs::path y_like = code / "y\xEF\xBF\xBD";

  dpcore_with(w, {"scan", code.string()});
  const std::string why =
      "Undo won't run `npm ci` here: the folder's path isn't valid UTF-8, and install tools misread such a path (npm "
      "works in a look-alike folder instead).";
  const auto plan = dpcore_with(w, {"clean-plan"});
  std::set<std::string> gapped;
  for (const auto& gap : plan["undo_gaps"]) {
    EXPECT_EQ(gap["reason"], why);
    EXPECT_EQ(gap["folders"], 1);
    gapped.insert(text::path_from_record(gap["project_path"].get<std::string>()));
  }
  EXPECT_EQ(gapped, (std::set<std::string>{x.string(), y.string()})) << plan["undo_gaps"].dump();
  const auto run = dpcore_with(w, {"clean-run"});
  EXPECT_EQ(removed(run), (std::set<std::string>{(x / "node_modules").string(), (x / "dist").string(),
                                                  (y / "node_modules").string(), (y / "dist").string()}));
  EXPECT_TRUE(left_alone(run).empty()) << run["skipped"].dump();

  const std::string refused =
      "Not run: the folder's path isn't valid UTF-8, and install tools misread such a path (npm works in a look-alike "
      "folder instead). Rename it so its path is valid UTF-8, then run `npm ci` yourself there.";
  const auto undo = dpcore_with(w, {"undo-plan"});
  ASSERT_EQ(undo["steps"].size(), 2u) << undo.dump();
  for (const auto& step : undo["steps"]) EXPECT_EQ(step["blocked"], refused);
  const auto undone = dpcore_with(w, {"undo-run"});
  EXPECT_EQ(undone["failed"], 2) << undone.dump();
  for (const auto& step : undone["steps"]) EXPECT_EQ(step["error"], refused);
  EXPECT_TRUE(fs::exists(x_like / "node_modules/own/index.js"));
  EXPECT_FALSE(fs::exists(x_like / "node_modules/.package-lock.json"));
  EXPECT_FALSE(fs::exists(y_like));
  EXPECT_EQ(dpcore_with(w, {"journal"})["runs"][0]["undone"], false);
}

TEST(DpcoreStateFolder, ARefusedFolderGivesItsOwnSentenceInEveryOperation) {
  const std::vector<std::vector<std::string>> ops = {
      {"clean-plan"},       {"clean-run"},          {"clean-check", "/x"},
      {"journal"},          {"undo-plan"},          {"undo-run"},
      {"review-get"},       {"review-decide", "/x", "finish"}, {"review-done", "/x"},
      {"settings-save", "{}"}, {"protected-load"},  {"protected-save", "[]"},
      {"stop-plan"},        {"stop-run", "[]"},     {"tm-candidates"},
      {"lock-hold", "0"},   {"caches-run"},
  };
  struct Case {
    const char* name;
    bool needs_root;
  };
  for (const Case c : {Case{"a link", false}, Case{"another user's", true}}) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !t::is_root()) continue;  // only root can give a folder away
    t::World w;
    std::string sentence;
    if (!c.needs_root) {
      fs::create_directories(w.home() / "real");
      fs::create_directory_symlink(w.home() / "real", w.state());
      sentence = w.state().string() + " isn't a real folder. Move it aside, then open DustPail again.";
    } else {
      fs::create_directories(w.state());
      ASSERT_EQ(::chown(w.state().c_str(), 65534, 65534), 0);
      sentence = w.state().string() + " belongs to another user. Fix its owner, then try again.";
    }
    for (const auto& op : ops) {
      std::vector<std::string> args = op;
      std::string err;
      dpcore(w, args, 1, &err);
      EXPECT_EQ(err, sentence + "\n") << op.front();
    }
  }
}

}  // namespace
}  // namespace dustpail
