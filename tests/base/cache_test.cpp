/*
 * Checks the saved scan report, the protected list and the command line program that works on the
 * same files, each test in a World of its own. A test plants or saves a file, goes through the
 * state functions and then looks at the bytes left on disk, because what survives a refused read
 * matters as much as what is returned. The two files follow different rules. An unreadable report
 * reads as nothing and stays where it is, while an unreadable list is an error, and damaged text
 * must be copied aside before a save may replace it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "tests/support/records.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

using state::ProtectedSet;
using testing::World;
namespace fs = std::filesystem;

TEST(ScanCache, SavesCompactAndReadsBack) {
  World w;
  EXPECT_FALSE(state::read_cache(w.env()));
  const auto report = testing::full_report();
  state::save_cache(w.env(), report);
  const fs::path file = w.state() / "last-scan.json";
  EXPECT_EQ(testing::read_file(file), model::report_text(report));
  const auto back = state::read_cache(w.env());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, report);
}

TEST(ScanCache, UnreadableCacheReadsAsNothingAndStays) {
  World w;
  const fs::path file = w.state() / "last-scan.json";
  // The first text is good JSON without the report's other keys, the second is the wrong kind of
  // value and the last is an empty file. A failed read neither repairs nor deletes what it found.
  for (const std::string text : {R"({"version":1})", "[]", "not json", ""}) {
    testing::write_file(file, text, 0600);
    EXPECT_FALSE(state::read_cache(w.env())) << text;
    EXPECT_EQ(testing::read_file(file), text);
  }
  // A link to a good cache is not followed.
  testing::write_file(w.home() / "elsewhere.json", model::report_text(testing::full_report()), 0600);
  // The text of the last round still sits at this path, and create_symlink fails on a name that
  // exists.
  fs::remove(file);
  fs::create_symlink(w.home() / "elsewhere.json", file);
  // The link's target holds a full report, so only the link itself can make this read fail.
  EXPECT_FALSE(state::read_cache(w.env()));
}

TEST(ScanCache, SaveWithARefusedStateFolderDoesNothing) {
  World w;
  testing::write_file(w.state(), "a file where the folder should be");
  state::save_cache(w.env(), testing::full_report());
  EXPECT_EQ(testing::read_file(w.state()), "a file where the folder should be");
  EXPECT_FALSE(state::read_cache(w.env()));
}

// A change of the saved report never runs while another holder of the state lock (a clean
// or an undo in another process, which change the report themselves) may be writing it.
TEST(ScanCache, AChangeIsMadeUnderTheStateLockOrNotAtAll) {
  World w;
  const auto report = testing::full_report();
  ASSERT_FALSE(report.projects.empty());
  const fs::path file = w.state() / "last-scan.json";
  int calls = 0;
  // Counts its calls, so that a change never made can be told from one made and then dropped.
  // Returning true asks for the changed report to be saved.
  const auto rename_first = [&](model::ScanReport& r) {
    ++calls;
    r.projects[0].name = "renamed";
    return true;
  };
  // Nothing saved: nothing to change, nothing written.
  ASSERT_TRUE(state::update_cache(w.env(), rename_first));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(file));

  state::save_cache(w.env(), report);
  {
    // The holder is this same process, and update_cache is still refused as Busy. The refusal
    // comes before the callback, so calls stays at 0. The lock ends with this block, which the
    // next update needs.
    auto held = state::lock(w.env());
    ASSERT_TRUE(held) << held.error().text;
    const auto refused = state::update_cache(w.env(), rename_first);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, JobError::Kind::Busy);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(testing::read_file(file), model::report_text(report));
  }
  ASSERT_TRUE(state::update_cache(w.env(), rename_first));
  EXPECT_EQ(calls, 1);
  auto want = report;
  want.projects[0].name = "renamed";
  EXPECT_EQ(state::read_cache(w.env()), want);
  // The lock is free again, and a change that changes nothing writes nothing.
  const auto inode = testing::inode_of(file);
  ASSERT_TRUE(state::update_cache(w.env(), [](model::ScanReport&) { return false; }));
  // Equal text would not show a rewrite, but a new file put in the old one's place would have
  // another inode number.
  EXPECT_EQ(testing::inode_of(file), inode);
  EXPECT_TRUE(state::lock(w.env()));
}

TEST(ProtectedList, FormatAndRoundTrip) {
  World w;
  const fs::path file = w.state() / "protected.json";
  auto none = state::load_protected(w.env());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  // Order and repeats don't matter on reading: the three entries load as two. The save below
  // writes them sorted, with two spaces of indent and no final line break.
  testing::write_file(file, R"(["/b", "/a", "/a"])", 0600);
  const auto loaded = state::load_protected(w.env());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, (ProtectedSet{"/a", "/b"}));

  ASSERT_TRUE(state::save_protected(w.env(), *loaded));
  EXPECT_EQ(testing::read_file(file), "[\n  \"/a\",\n  \"/b\"\n]");
  ASSERT_TRUE(state::save_protected(w.env(), {}));
  EXPECT_EQ(testing::read_file(file), "[]");
  // Good reads and saves leave no copy behind, as copies are for damaged text.
  EXPECT_TRUE(testing::bad_copies(file).empty());
}

// A damaged list must not read as "nothing is protected": the load fails with a sentence, the
// bytes are kept aside, and a save replaces the file only after that copy exists.
TEST(ProtectedList, DamagedListIsReportedAndKept) {
  // Bytes that aren't UTF-8 (a path typed in Latin-1) are damage too, kept byte for byte.
  for (const std::string text : {R"({"a":1})", R"(["/a", 3])", R"(["/a"] x)", "not json", "", "[\"/caf\xe9\"]"}) {
    // A new World for each text keeps the copy of one round out of the next round's count.
    World w;
    const fs::path file = w.state() / "protected.json";
    testing::write_file(file, text, 0600);

    const auto loaded = state::load_protected(w.env());
    ASSERT_FALSE(loaded) << text;
    // The load alone makes the copy. The damaged file stays in place until a save replaces it.
    ASSERT_EQ(testing::bad_copies(file).size(), 1u) << text;
    const fs::path bad = testing::bad_copies(file).front();
    EXPECT_NE(loaded.error().find("A copy is kept in " + bad.filename().string() + "."), std::string::npos)
        << loaded.error();
    EXPECT_EQ(testing::read_file(bad), text);
    EXPECT_EQ(testing::read_file(file), text);

    const ino_t copy = testing::inode_of(bad);
    EXPECT_FALSE(state::load_protected(w.env()));
    EXPECT_EQ(testing::inode_of(bad), copy) << "an unchanged damaged text rewrote the copy";

    // The copy from the first load is enough for this save to go ahead. Afterwards the damaged
    // text lives only in that copy, and no second one is made.
    ASSERT_TRUE(state::save_protected(w.env(), {"/new"}));
    EXPECT_EQ(testing::read_file(file), "[\n  \"/new\"\n]");
    EXPECT_EQ(testing::bad_copies(file), std::vector<fs::path>{bad});
    EXPECT_EQ(testing::read_file(bad), text);
  }
}

TEST(ProtectedList, SaveNeverOverwritesADamagedListWithoutItsCopy) {
  World w;
  const fs::path file = w.state() / "protected.json";
  // The text breaks off inside a string and is 8 + 4000 = 4008 bytes long, over the limit of 2000,
  // while the new list with /b needs only 10 bytes. A save that skipped the copy would therefore
  // succeed and show up here.
  const std::string damaged = "[\"/a\", \"" + std::string(4000, 'a');
  testing::write_file(file, damaged, 0600);
  {
    testing::FileSizeLimit disk(2000);  // the copy cannot be written, a fresh list could
    EXPECT_FALSE(state::load_protected(w.env()));
    EXPECT_FALSE(state::save_protected(w.env(), {"/b"}));
  }
  EXPECT_EQ(testing::read_file(file), damaged);
}

TEST(ProtectedList, UnreadableListIsRefusedNotEmptied) {
  World w;
  const fs::path file = w.state() / "protected.json";
  testing::write_file(w.home() / "theirs.json", R"(["/a"])", 0600);
  fs::create_directories(w.state());
  fs::create_symlink(w.home() / "theirs.json", file);
  const auto loaded = state::load_protected(w.env());
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().empty());
  // A save could go wrong in two ways, by replacing the link or by writing through it to its
  // target. The two checks below cover one each.
  EXPECT_FALSE(state::save_protected(w.env(), {"/b"}));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(testing::read_file(w.home() / "theirs.json"), R"(["/a"])");
}

TEST(ProtectedList, WithoutAStateFolder) {
  World w;
  // With no state folder there can be no stored list, so a load gives the empty set. A save has to
  // fail, or the caller would believe that /a is protected.
  w.env().state_dir.reset();
  const auto loaded = state::load_protected(w.env());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  const auto saved = state::save_protected(w.env(), {"/a"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "DustPail couldn't find your home folder.");
}

TEST(ProtectedList, ARefusedStateFolderGivesItsOwnSentence) {
  World w;
  testing::write_file(w.state(), "not a folder");
  const std::string sentence = w.state().string() + " isn't a real folder. Move it aside, then open DustPail again.";
  const auto loaded = state::load_protected(w.env());
  ASSERT_FALSE(loaded) << "an unknown list must not read as an empty one";
  EXPECT_EQ(loaded.error(), sentence);
  const auto saved = state::save_protected(w.env(), {"/a"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, sentence);
}

TEST(RecordOps, DpcoreReadsAndWritesTheStateFiles) {
  World w;
  // Runs the program in the World's environment, so that it shares the state folder with the state
  // functions called directly in this test.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), DUSTPAIL_DPCORE);
    return testing::run_command(args, std::nullopt, w.child_env());
  };
  auto r = run({"settings-save", R"({"disk_alert_percent":10,"snippet_prefix":"~"})"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The 10 passed in comes back as 50 with exit code 0, so a number can be adjusted instead of
  // refused. A value of the wrong type, such as the 1 for menubar below, fails the command.
  EXPECT_NE(r.out.find(R"("disk_alert_percent":50,)"), std::string::npos) << r.out;
  r = run({"settings-load"});
  EXPECT_NE(r.out.find(R"("snippet_prefix":"~")"), std::string::npos) << r.out;
  r = run({"settings-save", R"({"menubar":1})"});
  EXPECT_EQ(r.exit_code, 1);

  r = run({"cache-read"});
  EXPECT_EQ(r.out, "null\n");
  state::save_cache(w.env(), testing::full_report());
  r = run({"cache-read"});
  EXPECT_EQ(r.out, model::report_text(testing::full_report()) + "\n");

  r = run({"protected-save", R"(["/b","/a"])"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = run({"protected-load"});
  // Printed in compact form, although the file itself is written with indents.
  EXPECT_EQ(r.out, "[\"/a\",\"/b\"]\n");
  testing::write_file(w.state() / "protected.json", "{", 0600);
  r = run({"protected-load"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("A copy is kept in protected.json.bad-"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace dustpail
