// Agents' data folders in fixture homes: the walk, the items, unused plugin versions, the
// Trash plan, and real moves into a test home's Trash through dpcore.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/agents/agents.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/scan/kept.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A fixed clock keeps ages exact: the cutoff is 1'800'000'000 - 90 * 86'400 = 1'792'224'000,
// whenever the tests run.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kCutoff = kNow - 90 * kDay;

// Sets access and modification time alike. With AT_SYMLINK_NOFOLLOW a link would get the time
// itself, not its target.
void set_mtime_ns(const fs::path& p, std::int64_t secs, long nanos = 0) {
  const struct timespec times[2] = {{secs, nanos}, {secs, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The environment's clock is set to `now`, so age checks compare file times with this value and
// not with the machine's clock.
Env env_at(const fs::path& home, std::int64_t now = kNow) {
  return testing::at_time(Env::for_home(home, scan::fresh_readings()), now);
}

// The time is set after the write, because writing the content would renew it.
void file_at(const fs::path& p, std::size_t bytes, std::int64_t mtime) {
  write_file(p, std::string(bytes, 'x'));
  set_mtime_ns(p, mtime);
}

// Sorted, since a folder walk promises no order and the tests compare whole lists.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  std::ranges::sort(out);
  return out;
}

TEST(AgentsWalk, CutoffLinksAndExtension) {
  TempDir home;
  const fs::path logs = home / ".claude/projects";
  // Exactly at the cutoff is not old yet: the comparison is strict.
  file_at(logs / "p/at-cutoff.jsonl", 10, kCutoff);
  write_file(logs / "p/just-before.jsonl", std::string(20, 'x'));
  // One nanosecond before the cutoff already counts as old, so the fraction must not be rounded up
  // to the next second.
  set_mtime_ns(logs / "p/just-before.jsonl", kCutoff - 1, 999'999'999);
  file_at(logs / "p/deep/er/old.jsonl", 30, kCutoff - kDay);
  file_at(logs / "p/notes.txt", 40, kCutoff - kDay);
  file_at(logs / "p/.jsonl", 50, kCutoff - kDay);       // a leading dot only: no extension
  file_at(logs / "p/shout.JSONL", 60, kCutoff - kDay);  // case matters
  file_at(logs / "p/new.jsonl", 70, kNow);
  TempDir elsewhere;
  // At 1000 bytes this file would stand out in the total of 280 if the walk followed either the
  // file link or the folder link.
  file_at(elsewhere / "big.jsonl", 1000, kCutoff - kDay);
  fs::create_symlink(elsewhere / "big.jsonl", logs / "p/link.jsonl");
  fs::create_directory_symlink(elsewhere.path(), logs / "p/linked-dir");

  const Env env = env_at(home.path());
  std::vector<fs::path> old;
  const auto [total, old_bytes] = agents::walk(env, logs, old, "jsonl");
  // The total counts files of any extension and age, while the extension narrows only the old
  // ones: 20 + 30 bytes here.
  EXPECT_EQ(total, 10u + 20 + 30 + 40 + 50 + 60 + 70);
  EXPECT_EQ(old_bytes, 20u + 30);
  EXPECT_EQ(names(old), (std::vector<std::string>{"just-before.jsonl", "old.jsonl"}));

  // Without an extension every old file is a candidate.
  old.clear();
  const auto [all_total, all_old] = agents::walk(env, logs, old, std::nullopt);
  EXPECT_EQ(all_total, total);
  EXPECT_EQ(all_old, 20u + 30 + 40 + 50 + 60);
  EXPECT_EQ(agents::dir_size(logs), total);

  // The measured folder itself must not be a link.
  fs::create_directory_symlink(logs, home / "alias");
  // Emptied first, so that the check below speaks for this walk alone.
  old.clear();
  EXPECT_EQ(agents::walk(env, home / "alias", old, "jsonl"), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_TRUE(old.empty());
  EXPECT_EQ(agents::dir_size(home / "missing"), 0u);
}

TEST(AgentsData, ItemsInSizeOrderWithoutEmptyOnes) {
  TempDir home;
  file_at(home / ".claude/projects/a/old.jsonl", 100, kCutoff - kDay);
  // Old, but not a .jsonl: it adds to the chat logs' 150 bytes and not to their 100 movable ones.
  // The file of the same name in the edit history is movable.
  file_at(home / ".claude/projects/a/notes.txt", 50, kCutoff - 91 * kDay);
  file_at(home / ".codex/sessions/2026/x.jsonl", 150, kNow);  // as large as the Claude logs
  file_at(home / ".claude/file-history/s/notes.txt", 30, kCutoff - kDay);
  file_at(home / ".claude/file-history/s/fresh", 5, kNow);
  file_at(home / ".cursor/extensions/e.js", 400, kNow);
  file_at(home / "Library/Application Support/Claude/vm_bundles/vm.img", 10, kNow);
  fs::create_directories(home / ".claude/plugins/cache");  // empty: no item

  const auto items = agents::data(env_at(home.path()));
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  // Largest first: 400, 150, 150, 35, 10. The two items of 150 bytes show how a tie falls, with
  // the Claude logs ahead of the Codex ones.
  EXPECT_EQ(ids, (std::vector<std::string>{"cursor", "claude-logs", "codex-logs", "file-history", "claude-vm"}));

  const auto& claude = items[1];
  // The whole struct is compared, so a change to the wording shown to the user fails here too.
  EXPECT_EQ(claude, (agents::DataItem{
                        .id = "claude-logs",
                        .label = "Claude Code chat logs",
                        .what = "Every Claude Code conversation, kept so you can resume it. Claude Code deletes chats "
                                "older than 30 days by itself (the cleanupPeriodDays setting).",
                        .bytes = 150,
                        .movable_bytes = 100,
                        .movable_count = 1,
                        .note = "Chats older than 90 days can't be resumed after this, and they stop counting in AI "
                                "week history."}));
  EXPECT_EQ(items[2].movable_bytes, 0u);
  EXPECT_EQ(items[3].movable_bytes, 30u);  // any old file is movable in the edit history
  EXPECT_EQ(items[3].note, "Edits older than 90 days can't be rewound after this.");
  EXPECT_EQ(items[0].movable_count, 0u);
  EXPECT_EQ(items[0].note, "Cursor's own: manage extensions inside Cursor.");
  EXPECT_EQ(items[4].label, "Claude app's code computer");

  // Compared as text, which pins the order of the keys as well as their values.
  EXPECT_EQ(json::compact(agents::to_json(items[4])),
            R"({"id":"claude-vm","label":"Claude app's code computer","what":"The small virtual machine the Claude app )"
            R"(runs code in.","bytes":10,"movable_bytes":0,"movable_count":0,"note":"The Claude app needs it. To free )"
            R"(it, turn off running code in the Claude app's own settings."})");
}

TEST(AgentsData, LinkedLogsFolderGivesNoItem) {
  TempDir home;
  TempDir elsewhere;
  file_at(elsewhere / "p/old.jsonl", 100, kCutoff - kDay);
  fs::create_directories(home / ".claude");
  fs::create_directory_symlink(elsewhere.path(), home / ".claude/projects");
  // The linked folder holds an old chat that would be listed if the link were followed. Listing
  // and plan must agree that there is nothing to offer.
  EXPECT_TRUE(agents::data(env_at(home.path())).empty());
  EXPECT_TRUE(agents::trash_plan(env_at(home.path()), {"claude-logs"}).empty());

  TempDir nobody;
  Env no_home = env_at(nobody.path());
  // Without a home the lookup falls back to a path that isn't there, so the data list is empty
  // instead of being read from some other folder.
  no_home.home.reset();
  EXPECT_EQ(agents::home_of(no_home), fs::path("/nonexistent"));
  EXPECT_TRUE(agents::data(no_home).empty());
}

// A plugin cache: cache/marketplace/plugin/version, with an installed_plugins.json.
class PluginCache : public ::testing::Test {
 protected:
  // The ages run from 6 to 30 days, and the limit lies between the 6 days that are too young and
  // the 10 that are old enough. Names starting with "temp_" or a dot are passed over at both the
  // plugin and the version level.
  void SetUp() override {
    cache_ = home_ / ".claude/plugins/cache";
    version("m1/a/1.0", 10 * kDay);   // old, not installed: unused
    version("m1/a/2.0", 30 * kDay);   // installed
    version("m1/a/0.9", 6 * kDay);    // too young
    version("m1/a/temp_3", 30 * kDay);
    version("m1/a/.old", 30 * kDay);
    version("m1/b/1.0", 30 * kDay);   // old, the test may run it
    version("m1/temp_c/1.0", 30 * kDay);
    version("m1/.d/1.0", 30 * kDay);
    version("m2/z/1.0", 30 * kDay);   // a marketplace without any installed plugin
    // Plugin b is recorded with version 9.9, which has no folder here. Its 1.0 is therefore not
    // installed, though the marketplace m1 is known.
    installed(R"({"version": 2, "plugins": {"a@m1": [{"installPath": ")" + (cache_ / "m1/a/2.0").string() +
              R"("}], "b@m1": [{"installPath": ")" + (cache_ / "m1/b/9.9").string() + R"("}]}})");
  }

  // The folder's own time gives the version its age, not that of the files in it. It is set last,
  // because creating plugin.json renews the folder's time.
  void version(const std::string& rel, std::int64_t age) {
    write_file(cache_ / rel / "plugin.json", std::string(100, 'p'));
    set_mtime_ns(cache_ / rel, now() - age);
  }
  void installed(const std::string& text) { write_file(home_ / ".claude/plugins/installed_plugins.json", text); }
  // Virtual so that a derived fixture can change the clock for both the folder ages and env().
  // SetUp may call it, since the object is fully built by then.
  virtual std::int64_t now() const { return kNow; }
  Env env() const { return env_at(home_.path(), now()); }
  // Takes the command lines and working folders of pretended processes, so no real process is
  // needed. Paths come back relative to the cache, sorted for comparison.
  std::vector<std::string> unused(const std::vector<std::string>& running = {}) const {
    std::vector<std::string> out;
    for (const auto& p : agents::unused_plugin_versions_in(env(), running)) {
      out.push_back(fs::relative(p, cache_).string());
    }
    std::ranges::sort(out);
    return out;
  }

  TempDir home_;
  // Filled in by SetUp, which must do so before the first call to version().
  fs::path cache_;
};

TEST_F(PluginCache, OnlyOldVersionsNothingUses) {
  // Two of the nine versions are left once the installed, young, temporary, hidden and
  // unknown-marketplace ones are taken out.
  EXPECT_EQ(unused(), (std::vector<std::string>{"m1/a/1.0", "m1/b/1.0"}));
  // A running process naming the folder in its command line or working folder uses it.
  EXPECT_EQ(unused({"node " + (cache_ / "m1/b/1.0/server.js").string(), ""}),
            (std::vector<std::string>{"m1/a/1.0"}));
  EXPECT_EQ(unused({"node x", (cache_ / "m1/a/1.0").string()}), (std::vector<std::string>{"m1/b/1.0"}));

  // An installed path above a version folder uses every version below it.
  installed(R"({"plugins": {"a@m1": [{"installPath": ")" + (cache_ / "m1/a").string() + R"("}]}})");
  // Plugin b is no longer in the file, yet its 1.0 is still unused: it is enough that the
  // marketplace m1 has some installed plugin. In m2 none has, so z stays untouched.
  EXPECT_EQ(unused(), (std::vector<std::string>{"m1/b/1.0"}));
}

// One entry that can't be read might be the one that protects a version, so it voids the whole
// file, even beside a good entry. The cases include a list in place of a map, a path starting with
// "~", an empty path and a missing installPath.
TEST_F(PluginCache, AFileNotFullyUnderstoodDeclaresNothingUnused) {
  const std::string good = R"({"installPath": ")" + (cache_ / "m1/a/2.0").string() + R"("})";
  const std::string cases[] = {
      "not json",
      R"({"plugins": []})",
      R"({"other": {}})",
      R"({"plugins": {"a@m1": [)" + good + R"(], "b@m1": {"installPath": "/x"}}})",
      R"({"plugins": {"a@m1": [)" + good + R"(, {"installPath": "~/.claude/plugins/cache/m1/b/1.0"}]}})",
      R"({"plugins": {"a@m1": [)" + good + R"(, {"installPath": ""}]}})",
      R"({"plugins": {"a@m1": [)" + good + R"(, {"path": "/x"}]}})",
      R"({"plugins": {}})",
  };
  for (const auto& text : cases) {
    installed(text);
    EXPECT_EQ(unused(), std::vector<std::string>{}) << text;
  }
  // The good entry alone gives the usual two versions, so the empty results above come from the
  // bad parts and not from this entry.
  installed(R"({"plugins": {"a@m1": [)" + good + "]}}");
  EXPECT_EQ(unused(), (std::vector<std::string>{"m1/a/1.0", "m1/b/1.0"}));
  // A missing file is treated like an unreadable one: nothing is declared unused.
  fs::remove(home_ / ".claude/plugins/installed_plugins.json");
  EXPECT_EQ(unused(), std::vector<std::string>{});
}

class LivePluginCache : public PluginCache {
 protected:
  // Real time moves the folder ages set in SetUp and the clock of env() together, so the versions
  // keep the same ages as in the base fixture.
  std::int64_t now() const override { return testing::now_seconds(); }
};

TEST_F(LivePluginCache, AVersionARunningServerUsesIsKept) {
  constexpr const char* python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no " << python;
  const fs::path script = cache_ / "m1/b/1.0/files-mcp-server.py";
  write_file(script, "import time\ntime.sleep(120)\n");
  // Writing the script renewed the folder's time. Without setting it back, 1.0 would be kept for
  // being too young, and the test would pass without the running server mattering.
  set_mtime_ns(cache_ / "m1/b/1.0", now() - 30 * kDay);
  // The script sleeps for 120 seconds, well beyond the wait below, so the server is still there
  // when the versions are looked up.
  testing::RunningProgram server({python, script.string()});
  ASSERT_GT(server.pid(), 0);

  std::vector<std::string> found;
  // Waits at most 100 * 50 ms = 5 seconds. Until then the new process may not show the script's
  // path in its command line.
  for (int i = 0; i < 100; ++i) {  // until the interpreter has replaced the spawned image
    const auto running = agents::running_paths(env());
    if (std::ranges::any_of(running, [&](const std::string& r) { return r.find(script.string()) != std::string::npos; })) {
      break;
    }
    ::usleep(50'000);
  }
  std::vector<std::string> rel;
  // No list of processes is handed over here, unlike in unused(), so the call has to find the
  // server by itself.
  for (const auto& p : agents::unused_plugin_versions(env())) rel.push_back(fs::relative(p, cache_).string());
  EXPECT_EQ(rel, (std::vector<std::string>{"m1/a/1.0"}));

  const auto items = agents::data(env());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "plugin-versions");
  // Of the two candidates only m1/a/1.0 is left, with its one plugin.json of 100 bytes. The item's
  // full size still covers the nine plugin.json files and the script.
  EXPECT_EQ(items[0].movable_count, 1u);
  EXPECT_EQ(items[0].movable_bytes, 100u);
  EXPECT_EQ(items[0].bytes, 900u + std::string("import time\ntime.sleep(120)\n").size());
}

TEST(AgentsTrash, PlanListsOldEntriesPerIdInOrder) {
  TempDir home;
  file_at(home / ".claude/projects/p/a.jsonl", 11, kCutoff - kDay);
  file_at(home / ".codex/sessions/s.jsonl", 22, kCutoff - kDay);
  file_at(home / ".claude/file-history/h", 33, kCutoff - kDay);
  file_at(home / ".cursor/big", 44, kCutoff - kDay);
  const Env env = env_at(home.path());
  // Items that are only shown, and ids nobody knows, add nothing to a plan, even though the file
  // in .cursor is old.
  EXPECT_TRUE(agents::trash_plan(env, {"cursor", "claude-vm", "nonsense"}).empty());
  // Entries follow the order of the ids given, not their size. Naming claude-logs twice lists its
  // file twice, so a run has to cope with an entry that has already moved.
  const auto plan = agents::trash_plan(env, {"file-history", "claude-logs", "codex-logs", "claude-logs"});
  const agents::Plan expected = {{home / ".claude/file-history/h", 33},
                                 {home / ".claude/projects/p/a.jsonl", 11},
                                 {home / ".codex/sessions/s.jsonl", 22},
                                 {home / ".claude/projects/p/a.jsonl", 11}};
  EXPECT_EQ(plan, expected);
}

TEST(AgentsTrash, AnotherHomeThanTheTrashsMovesNothing) {
  TempDir home;
  file_at(home / ".codex/sessions/s.jsonl", 22, kCutoff - kDay);
  const Env env = env_at(home.path());
  const auto plan = agents::trash_plan(env, {"codex-logs"});
  ASSERT_EQ(plan.size(), 1u);
  // This test process's Trash hangs from its own home, not the fixture's.
  EXPECT_EQ(agents::move_all(env, plan), (agents::Moved{.moved = 0, .bytes = 0, .left = 1}));
  EXPECT_TRUE(fs::exists(home / ".codex/sessions/s.jsonl"));
}

// dpcore runs as a process whose HOME is the fixture home, so its Trash is that home's.
testing::CommandResult dpcore(const fs::path& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv{DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  // XDG_DATA_HOME decides where the Trash is on Linux, so it must point into the fixture too. With
  // HOME alone, a value inherited from the user's session could send files to the real Trash.
  return testing::run_command(argv, std::nullopt,
                              {{"HOME", home.string()},
                               {"XDG_DATA_HOME", (home / ".local/share").string()},
                               {"DUSTPAIL_STATE", (home / ".dustpail").string()}});
}

// Uses EXPECT because ASSERT can't return from a function that has a result. On a failed parse the
// caller gets a null value, which it can check with is_object().
json::Json parsed(const testing::CommandResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto j = json::parse(r.out);
  EXPECT_TRUE(j) << r.out;
  return j ? *j : json::Json();
}

TEST(AgentsTrash, RealMovesAndWhatIsLeft) {
  TempDir home;
  // dpcore is a separate process and reads the real clock, so the ages are counted from now and
  // not from kNow.
  const std::int64_t old = testing::now_seconds() - 100 * kDay;
  file_at(home / ".claude/projects/p/moves.jsonl", 10, old);
  file_at(home / ".claude/projects/p/touched.jsonl", 20, old);
  file_at(home / ".claude/projects/p/linked.jsonl", 30, old);
  file_at(home / ".claude/projects/p/gone.jsonl", 40, old);
  file_at(home / ".claude/projects/p/new.jsonl", 50, testing::now_seconds());
  file_at(home / ".claude/file-history/s/v1", 60, old);
  file_at(home / ".codex/sessions/2026/05/c.jsonl", 70, old);
  file_at(home / ".claude/plugins/cache/m/a/1.0/p.json", 80, old);
  // Must follow the write of p.json, which would make the folder look new and keep version 1.0 out
  // of the plan.
  set_mtime_ns(home / ".claude/plugins/cache/m/a/1.0", old);
  file_at(home / ".claude/plugins/cache/m/a/2.0/p.json", 1, old);
  write_file(home / ".claude/plugins/installed_plugins.json",
             R"({"plugins": {"a@m": [{"installPath": ")" + (home / ".claude/plugins/cache/m/a/2.0").string() + R"("}]}})");

  const auto plan = parsed(dpcore(home.path(), {"agents-trash-plan", "claude-logs", "plugin-versions", "codex-logs",
                                                "file-history", "codex-logs", "cursor"}));
  ASSERT_TRUE(plan.is_object());
  // Four old chats, plugin version 1.0, the edit history file and c.jsonl twice, as codex-logs is
  // named twice. The new chat and the installed 2.0 are absent.
  EXPECT_EQ(plan["count"], 8);
  EXPECT_EQ(plan["bytes"], 10 + 20 + 30 + 40 + 80 + 70 + 60 + 70);

  // Between plan and run: one file is touched, one becomes a link, one goes away.
  set_mtime_ns(home / ".claude/projects/p/touched.jsonl", testing::now_seconds());
  fs::remove(home / ".claude/projects/p/linked.jsonl");
  // The link leads to an old file that is in the plan itself, so a check that followed links would
  // take this entry for a valid one.
  fs::create_symlink(home / ".claude/projects/p/moves.jsonl", home / ".claude/projects/p/linked.jsonl");
  fs::remove(home / ".claude/projects/p/gone.jsonl");

  // The plan is handed back as dpcore printed it, so the run must check each entry again against
  // what is on disk now. The bytes moved are 10 + 80 + 70 + 60 = 220.
  const auto moved = parsed(dpcore(home.path(), {"agents-trash-run", json::compact(plan["plan"])}));
  // moves, plugin 1.0, c.jsonl (first time), v1 move; touched, linked, gone and the second
  // c.jsonl stay.
  EXPECT_EQ(json::compact(moved), R"({"moved":4,"bytes":220,"left":4})");

  // The freedesktop.org Trash layout: the content goes to files/, and a .trashinfo of the same
  // name in info/ records where it came from.
  const fs::path trash = home / ".local/share/Trash";
  for (const char* name : {"moves.jsonl", "1.0", "c.jsonl", "v1"}) {
    EXPECT_TRUE(fs::exists(trash / "files" / name)) << name;
    const fs::path info = trash / "info" / (std::string(name) + ".trashinfo");
    ASSERT_TRUE(fs::exists(info)) << name;
    EXPECT_TRUE(testing::read_file(info).starts_with("[Trash Info]\nPath=")) << testing::read_file(info);
  }
  // A plugin version moves as a whole folder, with its content intact.
  EXPECT_EQ(testing::read_file(trash / "files/1.0/p.json"), std::string(80, 'x'));
  EXPECT_FALSE(fs::exists(home / ".claude/projects/p/moves.jsonl"));
  EXPECT_TRUE(fs::exists(home / ".claude/projects/p/touched.jsonl"));
  // The link itself stays in place, neither moved nor replaced.
  EXPECT_TRUE(fs::is_symlink(home / ".claude/projects/p/linked.jsonl"));
  EXPECT_TRUE(fs::exists(home / ".claude/projects/p/new.jsonl"));
  EXPECT_TRUE(fs::exists(home / ".claude/plugins/cache/m/a/2.0/p.json"));
}

TEST(AgentsTrash, LinkedClaudeFolderLeavesItsEntries) {
  TempDir home;
  TempDir real_claude;
  const std::int64_t old = testing::now_seconds() - 100 * kDay;
  file_at(real_claude / "projects/p/a.jsonl", 10, old);
  file_at(real_claude / "file-history/s/v1", 20, old);
  // The link sits one level above the measured folders, so projects and file-history are real
  // folders reached through it.
  fs::create_directory_symlink(real_claude.path(), home / ".claude");
  file_at(home / ".codex/sessions/c.jsonl", 30, old);

  // The walks plan below a linked ".claude" (only the measured folder itself must be real)…
  const auto plan = parsed(dpcore(home.path(), {"agents-trash-plan", "claude-logs", "file-history", "codex-logs"}));
  EXPECT_EQ(plan["count"], 3);
  // …but at the run no agent folder under it is accepted.
  const auto moved = parsed(dpcore(home.path(), {"agents-trash-run", json::compact(plan["plan"])}));
  // Only the Codex chat of 30 bytes moves. The two entries below the linked folder are counted as
  // left, and their files remain in the real one.
  EXPECT_EQ(json::compact(moved), R"({"moved":1,"bytes":30,"left":2})");
  EXPECT_TRUE(fs::exists(real_claude / "projects/p/a.jsonl"));
  EXPECT_TRUE(fs::exists(real_claude / "file-history/s/v1"));
  EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/c.jsonl"));

  // A planned path outside every agent folder never moves, however old.
  TempDir outside;
  file_at(outside / "x.jsonl", 5, old);
  // The second entry names an agent folder itself and not something inside it. That is refused
  // too, so a plan can't take away the whole sessions folder.
  const std::string forged = R"([[")" + (outside / "x.jsonl").string() + R"(",5],[")" +
                             (home / ".codex/sessions").string() + R"(",0]])";
  EXPECT_EQ(json::compact(parsed(dpcore(home.path(), {"agents-trash-run", forged}))),
            R"({"moved":0,"bytes":0,"left":2})");
  EXPECT_TRUE(fs::exists(outside / "x.jsonl"));
  // A valid JSON list whose element is not a pair is turned down with a message, not skipped as an
  // entry that was left.
  EXPECT_EQ(dpcore(home.path(), {"agents-trash-run", "[1]"}).err,
            "The plan must be a JSON list of [path, size] pairs.\n");
}

}  // namespace
}  // namespace dustpail
