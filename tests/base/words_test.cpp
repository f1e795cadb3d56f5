// The platform's words: the table the native texts take their macOS-named words from, read
// from the data file the interface imports too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/words.h"

namespace dustpail::platform {
namespace {

// The native rows of a Words, in one order, for comparing and scanning.
std::vector<std::string> rows(const Words& w) {
  // Both tables of expected words below follow this order, so a row added here needs its text at
  // the same place in each of them. Returning plain strings lets a whole column be compared at
  // once.
  return {w.machine,       w.system,      w.file_manager, w.terminal,           w.posting_service,
          w.settings_app,  w.login_items, w.notifier,     w.background_starters, w.secure_fields,
          w.secure_caveat};
}

TEST(PlatformWords, ThisBuildSaysWhatIsTrueOnLinux) {
  const Words& w = words();
  // The last two texts begin with a space that belongs to them. The comparison is exact, so losing
  // that space in the data file fails the test.
  EXPECT_EQ(rows(w), (std::vector<std::string>{"computer", "Linux", "Files", "a terminal", "x.com", "Settings",
                                               "your desktop's startup applications", "The desktop",
                                               "systemd, an autostart entry or nohup",
                                               " that apps report on the accessibility bus",
                                               " Password prompts in terminals, and in apps that report nothing "
                                               "there, aren't recognised: add those apps to the ones to skip."}));
  for (const auto& word : rows(w)) {
    // find() distinguishes upper and lower case, so "a terminal" passes while the app name
    // "Terminal" would not. It also looks inside longer texts, which catches a Mac word in the
    // middle of a sentence.
    for (const char* mac : {"⌘", "Mac", "macOS", "Finder", "Terminal", "System Settings", "brew"}) {
      EXPECT_EQ(word.find(mac), std::string::npos) << word;
    }
    // The posting service's one-letter name reads as the X Window System here.
    EXPECT_NE(word, "X");
  }
}

TEST(PlatformWords, TheOtherColumnKeepsTheMacWords) {
  // The column is chosen by name, so a Linux build can check the macOS words as well, from the
  // same table text.
  const auto mac = read_words(words_json(), "macos");
  ASSERT_TRUE(mac) << mac.error();
  EXPECT_EQ(rows(*mac), (std::vector<std::string>{"Mac", "macOS", "Finder", "Terminal", "X", "System Settings",
                                                 "System Settings → General → Login Items", "macOS",
                                                 "launchd, brew services or nohup", " that use macOS secure input", ""}));
}

TEST(PlatformWords, ABrokenTableIsRefusedWithASentence) {
  // Rows are read in order: in the third case "machine" is fine and the reading fails at "system".
  // A row that isn't an object counts as missing, whereas a null or an unknown column such as
  // "beos" is reported as a row without text.
  const struct {
    std::string table, column, error;
  } cases[] = {
      {"[", "linux", "The words table isn't valid JSON: "},
      {"[]", "linux", "The words table isn't an object."},
      {R"({"machine": {"linux": "computer"}})", "linux", "The words table has no row \"system\"."},
      {R"({"machine": "computer"})", "linux", "The words table has no row \"machine\"."},
      {R"({"machine": {"linux": null}})", "linux", "The words table's row \"machine\" has no text for linux."},
      {R"({"machine": {"linux": "computer"}})", "beos", "The words table's row \"machine\" has no text for beos."},
  };
  for (const auto& c : cases) {
    const auto got = read_words(c.table, c.column);
    ASSERT_FALSE(got) << c.table;
    // Only the beginning is compared, because for broken JSON the sentence goes on after the colon
    // with details that the table leaves out.
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
  }
}

}  // namespace
}  // namespace dustpail::platform
