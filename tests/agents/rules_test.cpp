// House-rules blocks in project files and the command export into a fixture home.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/agents/rules.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/scan/kept.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace fs = std::filesystem;
using snippets::Kind;
using snippets::Snippet;
using testing::TempDir;
using testing::read_file;
using testing::mode_of;
using testing::names_in;
using testing::write_file;

// Covers two ways of putting prompts into a project or home folder: a marked rules block inside an
// instructions file, and one command file per prompt. The first part builds the block, places it
// in text and then writes it to real files, where links, odd files and bad encodings are refused.
// The second exports a library and checks which existing files are replaced, removed or left
// alone. The two markers are kept here as strings, because the expected texts are pieced together
// from them.
const std::string S(snippets::kRulesStart);
const std::string E(snippets::kRulesEnd);

// Use count and group stay at their defaults.
Snippet rule_prompt(const std::string& trigger, const std::string& text) {
  return Snippet{.trigger = trigger, .text = text, .kind = Kind::Prompt};
}

TEST(HouseRules, BlockFromPrompts) {
  // Each prompt becomes one line: placeholders and rule markers are taken out, then spaces and
  // colons at the end. The carriage return and the line feed each turn into a space, so "one" and
  // "line" end up two spaces apart. A prompt that was nothing but {clipboard} leaves no line, and
  // the emoji is skipped.
  const std::vector<Snippet> chosen = {
      rule_prompt(";a", "Explain what this code does, step by step, before changing anything:\n{clipboard}"),
      Snippet{.trigger = ";e", .text = "🚀", .kind = Kind::Emoji},
      rule_prompt(";b", "  Line one\r\nline two {cursor} ::: "),
      rule_prompt(";c", "{clipboard}"),
      rule_prompt(";d", "Keep " + S + " markers " + E + " out"),
  };
  EXPECT_EQ(snippets::rules_block(chosen),
            S + "\n## House rules\n\n"
                "- Explain what this code does, step by step, before changing anything\n"
                "- Line one  line two\n"
                "- Keep  markers  out\n"
                "\n" + E + "\n");
  // No prompts still give a complete block with both markers, so applying it can empty an older
  // one.
  EXPECT_EQ(snippets::rules_block({}), S + "\n## House rules\n\n\n" + E + "\n");
}

TEST(HouseRules, MarkerLinesAndApplying) {
  const std::string block = S + "\n## House rules\n\n- new\n\n" + E + "\n";
  // The block replaces what lies between two whole marker lines, start before end. In the other
  // rows it is added at the end after one blank line, and the old text stays. With CRLF the end
  // marker's own line break isn't swallowed, so "\r\n" is left behind the new block.
  const struct Case {
    std::string label;
    std::string existing;
    std::string result;
  } cases[] = {
      {"empty", "", block},
      {"white space only", " \n\t\n", block},
      {"no final line feed", "# Notes", "# Notes\n\n" + block},
      {"final line feed", "# Notes\n", "# Notes\n\n" + block},
      {"both markers", "top\n" + S + "\nold rules\n" + E + "\nbottom\n", "top\n" + block + "bottom\n"},
      {"end marker last", "top\n" + S + "\nold\n" + E, "top\n" + block},
      {"CRLF", "top\r\n" + S + "\r\nold\r\n" + E + "\r\nbottom\r\n", "top\r\n" + block + "\r\nbottom\r\n"},
      {"indented marker", "top\n " + S + "\nold\n" + E + "\n", "top\n " + S + "\nold\n" + E + "\n\n" + block},
      {"text after the marker", S + " x\nold\n" + E + "\n", S + " x\nold\n" + E + "\n\n" + block},
      {"start without end", "top\n" + S + "\nold\n", "top\n" + S + "\nold\n\n" + block},
      {"end before start", E + "\n" + S + "\nold\n", E + "\n" + S + "\nold\n\n" + block},
      {"first of two blocks", S + "\na\n" + E + "\n" + S + "\nb\n" + E + "\n", block + S + "\nb\n" + E + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippets::apply_rules(c.existing, block), c.result) << c.label;

  // The first marker follows an x, so it isn't at the start of a line. The second one begins after
  // the x, the marker and the line feed, which is its length plus 2.
  EXPECT_EQ(snippets::marker_line("x" + S + "\n" + S, S, 0), S.size() + 2);
  EXPECT_EQ(snippets::marker_line(S + "\r\n", S, 0), 0u);
  // A carriage return without a line feed doesn't end the line, so this is not a marker line.
  EXPECT_EQ(snippets::marker_line(S + "\r", S, 0), std::nullopt);
  EXPECT_EQ(snippets::marker_line(S, S, 1), std::nullopt);
}

TEST(HouseRules, ChosenPromptsInLibraryOrder) {
  const snippets::Library library{.snippets = {rule_prompt(";b", "B"), Snippet{.trigger = ";e", .text = "x", .kind = Kind::Emoji},
                                               rule_prompt(";a", "A"), rule_prompt(":c", "C")}};
  std::vector<std::string> triggers;
  // The result follows the library's order, not the order asked for. Triggers must match exactly
  // here: ;c doesn't find :c, unlike the name comparison when packs are merged. The emoji and the
  // unknown ;zz are passed over.
  for (const auto& s : snippets::chosen_prompts(library, {";a", ";e", ";c", ";b", ";zz"})) triggers.push_back(s.trigger);
  EXPECT_EQ(triggers, (std::vector<std::string>{";b", ";a"}));
}

// GoogleTest makes a new fixture object for each test, so the tests don't see each other's files.
class WriteRules : public ::testing::Test {
 protected:
  // One level below the temp folder, which leaves room beside it for link targets outside the
  // project.
  fs::path project() const { return dir_ / "shop"; }
  void SetUp() override { fs::create_directories(project()); }
  TempDir dir_;
  const std::string block_ = snippets::rules_block({rule_prompt(";a", "Be small.")});
};

TEST_F(WriteRules, RewriteKeepsTheRestAndTheMode) {
  // Mixed line endings, and a last line without a feed, show that the text around the block is
  // kept byte for byte.
  const std::string before = "# Shop\r\n\r\nOur notes.\n\n";
  const std::string after = "\n## More\nlast line without feed";
  write_file(project() / "CLAUDE.md", before + S + "\nold\n" + E + "\n" + after);
  ::chmod((project() / "CLAUDE.md").c_str(), 0600);

  const auto r = snippets::write_rules(project(), "claude", block_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->file, "CLAUDE.md");
  EXPECT_TRUE(r->exists);
  EXPECT_EQ(read_file(project() / "CLAUDE.md"), before + block_ + after);
  // A rewrite must not open up a private file: 0600 stays, though a new file gets 0644.
  EXPECT_EQ(mode_of(project() / "CLAUDE.md"), 0600u);
  // Writing again changes nothing.
  ASSERT_TRUE(snippets::write_rules(project(), "claude", block_));
  EXPECT_EQ(read_file(project() / "CLAUDE.md"), before + block_ + after);
  // No temporary or backup file may stay next to it.
  EXPECT_EQ(names_in(project()), std::vector<std::string>{"CLAUDE.md"});
}

TEST_F(WriteRules, NewFilesPerTarget) {
  const auto agents = snippets::write_rules(project(), "agents", block_);
  ASSERT_TRUE(agents);
  EXPECT_FALSE(agents->exists);
  EXPECT_EQ(read_file(project() / "AGENTS.md"), block_);
  EXPECT_EQ(mode_of(project() / "AGENTS.md"), 0644u);

  const auto cursor = snippets::write_rules(project(), "cursor", block_);
  ASSERT_TRUE(cursor);
  // Neither .cursor nor rules existed, so both folders were made on the way.
  EXPECT_EQ(cursor->file, ".cursor/rules/dustpail.mdc");
  EXPECT_FALSE(cursor->exists);
  EXPECT_EQ(read_file(project() / ".cursor/rules/dustpail.mdc"), std::string(snippets::kCursorFrontmatter) + block_);
  // Four lines of 4, 39, 18 and 4 bytes plus an empty line make 66.
  EXPECT_EQ(std::string(snippets::kCursorFrontmatter).size(), 66u);

  // A blank cursor file gets the head as well; a file with text does not.
  write_file(project() / ".cursor/rules/dustpail.mdc", "  \n");
  ASSERT_TRUE(snippets::write_rules(project(), "cursor", block_));
  EXPECT_EQ(read_file(project() / ".cursor/rules/dustpail.mdc"), std::string(snippets::kCursorFrontmatter) + block_);
  write_file(project() / ".cursor/rules/dustpail.mdc", "mine");
  ASSERT_TRUE(snippets::write_rules(project(), "cursor", block_));
  // Front matter has to stand at the very top, so a file that already has text gets the block
  // without it.
  EXPECT_EQ(read_file(project() / ".cursor/rules/dustpail.mdc"), "mine\n\n" + block_);

  // Target names are case-sensitive.
  EXPECT_EQ(testing::error_of(snippets::write_rules(project(), "Claude", block_)), "Unknown file.");
}

TEST_F(WriteRules, LinksAreRefusedAndNothingIsWrittenOutside) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "rules");
  write_file(outside / "CLAUDE.md", "theirs\n");
  // Here the file itself is the link; the next line makes a parent folder one. Both have to be
  // refused.
  fs::create_symlink(outside / "CLAUDE.md", project() / "CLAUDE.md");
  fs::create_directory_symlink(outside, project() / ".cursor");

  EXPECT_EQ(testing::error_of(snippets::write_rules(project(), "claude", block_)),
            (project() / "CLAUDE.md").string() + " is a link, so DustPail won't write through it.");
  // The message names the link on the path, .cursor, and not the file that was to be written below
  // it.
  EXPECT_EQ(testing::error_of(snippets::write_rules(project(), "cursor", block_)),
            (project() / ".cursor").string() + " is a link, so DustPail won't write through it.");
  // The refusals came before any write: the target's text is unchanged and its rules folder is
  // still empty.
  EXPECT_EQ(read_file(outside / "CLAUDE.md"), "theirs\n");
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"CLAUDE.md", "rules"}));
  EXPECT_EQ(names_in(outside / "rules"), std::vector<std::string>{});

  // The alias leads to a real project, yet a link as the project folder is refused too.
  fs::create_directory_symlink(project(), dir_ / "alias");
  EXPECT_EQ(testing::error_of(snippets::write_rules(dir_ / "alias", "agents", block_)), "The project folder is a link.");
  EXPECT_FALSE(fs::exists(project() / "AGENTS.md"));
}

TEST_F(WriteRules, FileChecks) {
  // A folder standing where the file belongs.
  fs::create_directories(project() / "AGENTS.md");
  EXPECT_EQ(testing::error_of(snippets::write_rules(project(), "agents", block_)),
            "That file is too big or not a regular file.");
  write_file(project() / "CLAUDE.md", std::string(1'000'001, 'x'));
  EXPECT_EQ(testing::error_of(snippets::write_rules(project(), "claude", block_)),
            "That file is too big or not a regular file.");
  // Exactly at the limit is accepted, even though the added block takes the result past it: the
  // limit is for the file as it was read.
  write_file(project() / "CLAUDE.md", std::string(1'000'000, 'x'));
  EXPECT_TRUE(snippets::write_rules(project(), "claude", block_));
  // A lone 0xE9 byte is not valid UTF-8. The file must keep its bytes, as the check after the
  // refusal shows.
  write_file(project() / "CLAUDE.md", "caf\xe9\n");
  EXPECT_EQ(testing::error_of(snippets::write_rules(project(), "claude", block_)), "That file isn't text.");
  EXPECT_EQ(read_file(project() / "CLAUDE.md"), "caf\xe9\n");

  // A folder that can't be made is named by the plain sentence.
  write_file(project() / ".cursor", "a file where the folder belongs");
  EXPECT_EQ(testing::error_of(snippets::write_rules(project(), "cursor", block_)), "Couldn't make the folder.");
  // Root isn't stopped by permission bits, so the write-protected folder would prove nothing
  // there.
  if (!testing::is_root()) {
    // With the file still in the way the plain sentence would come back again; the permission
    // message needs a free name in a folder that can't be written.
    fs::remove(project() / ".cursor");
    ::chmod(project().c_str(), 0555);
    EXPECT_EQ(testing::error_of(snippets::write_rules(project(), "cursor", block_)),
              "Couldn't make the folder: Linux didn't allow it. Check the folder's permissions.");
    ::chmod(project().c_str(), 0755);
  }
}

// Gives each test an empty home and the path where the commands are expected.
class Export : public ::testing::Test {
 protected:
  Env env() const { return Env::for_home(home_.path(), scan::fresh_readings()); }
  // Only the path: the folder itself doesn't exist until an export or a write_file makes it.
  fs::path folder() const { return home_ / ".claude/commands/dustpail"; }
  TempDir home_;
};

TEST_F(Export, CommandFilesByteForByte) {
  const snippets::Library library{.snippets = {
      rule_prompt(";scope", "Only change what I asked for."),
      rule_prompt(";explain", "Explain \"this\" C:\\path thing, in a first line that runs well past seventy characters long\r\n"
                         "{clipboard}\nand {cursor}here\n"),
      Snippet{.trigger = ";rip", .text = "🪦", .kind = Kind::Emoji},
  }};
  const auto r = snippets::export_claude(env(), library);
  ASSERT_TRUE(r) << r.error();
  // The emoji ;rip shows up nowhere, not even under "skipped", which is for files that were in the
  // way.
  EXPECT_EQ(json::compact(snippets::to_json(*r)),
            R"({"folder":")" + folder().string() + R"(","written":["/scope","/explain"],"removed":[],"skipped":[]})");
  // This prompt has no {clipboard}, so $ARGUMENTS is added as a last paragraph; otherwise the
  // command would ignore what is typed after it.
  EXPECT_EQ(read_file(folder() / "scope.md"),
            "---\ndescription: \"Only change what I asked for.\"\nargument-hint: \"[what to work on]\"\n"
            "dustpail-snippet: \"scope\"\n---\n\nOnly change what I asked for.\n\n$ARGUMENTS\n");
  // The description takes the first 70 characters of the first line. Double quotes then become
  // single ones and the backslash is dropped, which leaves 69. In the body both stay, $ARGUMENTS
  // takes the place of {clipboard}, and {cursor} disappears.
  EXPECT_EQ(read_file(folder() / "explain.md"),
            "---\ndescription: \"Explain 'this' C:path thing, in a first line that runs well past seve\"\n"
            "argument-hint: \"[what to work on]\"\ndustpail-snippet: \"explain\"\n---\n\n"
            "Explain \"this\" C:\\path thing, in a first line that runs well past seventy characters long\r\n"
            "$ARGUMENTS\nand here\n");
  EXPECT_EQ(mode_of(folder() / "scope.md"), 0600u);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"explain.md", "scope.md"}));
}

TEST_F(Export, ForeignFilesStayAndStaleOnesGo) {
  // This first export leaves a.md, b.md and c.md marked as DustPail's own.
  ASSERT_TRUE(snippets::export_claude(env(), {.snippets = {rule_prompt(";a", "A"), rule_prompt(";b", "B"), rule_prompt(";c", "C")}}));
  write_file(folder() / "mine.md", "---\ndescription: x\n---\ndustpail-snippet: \"mine\"\n");  // key after the head
  write_file(folder() / "scope.md", "my own command\n");
  // It has the key in its head but isn't a .md file, so the export leaves it alone.
  write_file(folder() / "notes.txt", "---\ndustpail-snippet: \"x\"\n---\n");
  TempDir elsewhere;
  write_file(elsewhere / "c.md", "---\ndustpail-snippet: \"c\"\n---\n");
  // A link can't be created over an existing name, so the exported file goes first.
  fs::remove(folder() / "c.md");
  fs::create_symlink(elsewhere / "c.md", folder() / "c.md");

  // ;a is gone from the library, ;b has new text, and ;scope and ;c both meet files that DustPail
  // may not touch.
  const auto r = snippets::export_claude(env(), {.snippets = {rule_prompt(";b", "B2"), rule_prompt(";scope", "S"),
                                                              rule_prompt(";c", "C")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->written, (std::vector<std::string>{"/b"}));
  EXPECT_EQ(r->removed, (std::vector<std::string>{"/a"}));
  EXPECT_EQ(r->skipped, (std::vector<std::pair<std::string, std::string>>{
                            {"scope.md", "already there and not made by DustPail"},
                            {"c.md", "already there and not made by DustPail"}}));
  EXPECT_EQ(read_file(folder() / "scope.md"), "my own command\n");
  // The link's target carries the right key, but a link never counts as ours, so neither the link
  // nor the file behind it changes.
  EXPECT_TRUE(fs::is_symlink(folder() / "c.md"));
  EXPECT_EQ(read_file(elsewhere / "c.md"), "---\ndustpail-snippet: \"c\"\n---\n");
  EXPECT_TRUE(fs::exists(folder() / "mine.md"));
  EXPECT_TRUE(fs::exists(folder() / "notes.txt"));

  // Without prompts every file of ours goes; the link and the foreign files stay.
  const auto none = snippets::export_claude(env(), {.snippets = {}});
  ASSERT_TRUE(none);
  // After the last run b.md is the one file left that is DustPail's own.
  EXPECT_EQ(none->removed, (std::vector<std::string>{"/b"}));
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"c.md", "mine.md", "notes.txt", "scope.md"}));
}

TEST_F(Export, OursReadsOnlyTheHead) {
  // The key has to start a line between the opening dashes and the closing ones. The closing line
  // may be absent, and a carriage return on the key's line does no harm. Behind 3000 other
  // characters the key is no longer found.
  const struct {
    std::string content;
    bool ours;
  } cases[] = {
      {"---\ndustpail-snippet: \"a\"\n---\n", true},
      {"---\r\ndustpail-snippet: \"a\"\r\n---\r\n", false},  // the first line must end with a line feed alone
      {"---\ndescription: x\r\ndustpail-snippet: \"a\"\r\n---\n", true},
      {"---\ndustpail-snippet: \"a\"", true},
      {"---\n---\ndustpail-snippet: \"a\"\n", false},
      {"--- \ndustpail-snippet: \"a\"\n---\n", false},
      {"---\n" + std::string(3000, 'x') + "\ndustpail-snippet: \"a\"\n", false},
      {"---\n  dustpail-snippet: \"a\"\n---\n", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "f.md", c.content);
    EXPECT_EQ(snippets::ours(dir / "f.md"), c.ours) << c.content.substr(0, 40);
  }
  fs::create_symlink(dir / "f.md", dir / "l.md");
  // The loop's last row left a file that isn't ours. Now the target qualifies, so the false result
  // for the link can only come from its being a link.
  write_file(dir / "f.md", "---\ndustpail-snippet: \"a\"\n---\n");
  EXPECT_TRUE(snippets::ours(dir / "f.md"));
  EXPECT_FALSE(snippets::ours(dir / "l.md"));
  EXPECT_FALSE(snippets::ours(dir.path()));
}

TEST_F(Export, FolderChecks) {
  Env no_home = env();
  // Without a home there is no place to look for the commands folder.
  no_home.home.reset();
  EXPECT_EQ(testing::error_of(snippets::export_claude(no_home, {})), "No home folder.");
  write_file(folder(), "a file");
  EXPECT_EQ(testing::error_of(snippets::export_claude(env(), {})), folder().string() + " isn't a real folder.");
  fs::remove(folder());
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), folder());
  // The library has a prompt, so following the link would leave a file in the other folder, which
  // the next check would notice.
  EXPECT_EQ(testing::error_of(snippets::export_claude(env(), {.snippets = {rule_prompt(";a", "A")}})),
            folder().string() + " isn't a real folder.");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // Giving a folder to another user needs root, so this part is skipped for everyone else.
  if (testing::is_root()) {
    // Removes the link itself, not the folder it leads to.
    fs::remove(folder());
    fs::create_directory(folder());
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    // Root could write here regardless, so the refusal comes from comparing owners and not from a
    // failed write.
    EXPECT_EQ(testing::error_of(snippets::export_claude(env(), {})), folder().string() + " belongs to another user.");
  }
}

}  // namespace
}  // namespace dustpail
