// The snippet library: trigger grammar, checks, the file with its repair, use counts and saves.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/agents/packs.h"
#include "core/agents/snippets.h"
#include "core/base/state.h"
#include "core/base/time.h"
#include "core/scan/kept.h"
#include "tests/support/background.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
using snippets::Kind;
using snippets::Library;
using snippets::Snippet;

// 2 May 2026 14:03:09 UTC.
constexpr std::int64_t kNoon = 1'777'730'589;

// The local date and time of kNoon as a dated copy names it.
std::string stamp() { return time::local_format(time::from_unix(kNoon), "%Y-%m-%d-%H%M%S"); }

// A home folder with its own state folder and a settable clock.
class SnippetHome : public ::testing::Test {
 protected:
  SnippetHome() { env.clock = [this] { return time::from_unix(now); }; }

  fs::path file() const { return dir.path() / ".dustpail" / "snippets.json"; }
  void write(const std::string& text) { t::write_file(file(), text, 0600); }
  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("snippets.json.bad")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The first built-in pack installed into the saved library: the library as saved.
  Result<Library> pack_added() {
    auto r = snippets::install_saved(env, snippets::builtin_packs()[0]);
    if (!r) return fail(r.error());
    return r->library;
  }

  t::TempDir dir;
  Env env = Env::for_home(dir.path(), scan::fresh_readings());
  std::int64_t now = kNoon;
};

Snippet prompt(std::string trigger, std::string text = "Do it.", std::uint32_t uses = 0) {
  return Snippet{std::move(trigger), std::move(text), Kind::Prompt, uses, std::nullopt};
}

Library library_of(std::vector<Snippet> list, std::uint32_t version = 1) { return Library{version, std::move(list)}; }

TEST(TriggerGrammar, NamesOfValidTriggers) {
  const struct {
    std::string trigger;
    std::optional<std::string> name;
  } cases[] = {
      {";a", "a"},
      {":a", "a"},
      {";9", "9"},
      {";" + std::string(24, 'x'), std::string(24, 'x')},  // 25 bytes
      {";" + std::string(25, 'x'), std::nullopt},           // 26 bytes
      {";a-b-", "a-b-"},
      {";", std::nullopt},
      {";-a", std::nullopt},
      {";Ab", std::nullopt},
      {";aB", std::nullopt},
      {";a b", std::nullopt},
      {";a_b", std::nullopt},
      {"!ab", std::nullopt},
      {"ab", std::nullopt},
      {";é", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto name = snippets::command_name(c.trigger);
    EXPECT_EQ(name ? std::optional<std::string>(std::string(*name)) : std::nullopt, c.name) << c.trigger;
  }
}

TEST(Validate, FirstProblemWinsWithItsSentence) {
  const std::string rocket = "\U0001F680";
  std::string four_thousand;
  for (int i = 0; i < 4000; ++i) four_thousand += rocket;
  std::vector<Snippet> five_hundred;
  for (int i = 0; i < 500; ++i) five_hundred.push_back(prompt(";s" + std::to_string(i)));
  auto five_hundred_one = five_hundred;
  five_hundred_one.push_back(prompt(";extra"));
  auto grouped = [](std::optional<std::string> group) {
    auto s = prompt(";g");
    s.group = std::move(group);
    return s;
  };

  const struct {
    const char* what;
    Library library;
    std::optional<std::string> message;
  } cases[] = {
      {"empty", library_of({}), std::nullopt},
      {"500", library_of(five_hundred), std::nullopt},
      {"501", library_of(five_hundred_one), "That's more than 500 snippets."},
      {"bad trigger, control shown",
       library_of({prompt(";ok"), prompt(";A\tb")}),
       "\";A?b\" can't be a shortcut. Start with ; then use lowercase letters, numbers or dashes (up to 24)."},
      {"twin names the later one", library_of({prompt(";plan"), prompt(":plan")}), ":plan is used twice."},
      {"no text", library_of({prompt(";a", "")}), ";a has no text."},
      {"only Unicode white space", library_of({prompt(";a", " \u00A0\u2003\n")}), ";a has no text."},
      {"4000 characters of four bytes", library_of({prompt(";a", four_thousand)}), std::nullopt},
      {"4001 characters", library_of({prompt(";a", four_thousand + "x")}), ";a is longer than 4000 characters."},
      {"group of 40", library_of({grouped(std::string(40, 'g'))}), std::nullopt},
      {"group of 40 wide characters", library_of({grouped([&] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "é";
         return s;
       }())}),
       std::nullopt},
      {"group of 41", library_of({grouped(std::string(41, 'g'))}), ";g has a folder name that's too long."},
      {"group with a tab", library_of({grouped("a\tb")}), ";g has a folder name that's too long."},
      {"group with a C1 control", library_of({grouped("a\u0085")}), ";g has a folder name that's too long."},
      {"empty group", library_of({grouped("")}), std::nullopt},
      {"checks run per snippet in order", library_of({prompt(";a", ""), prompt("bad")}), ";a has no text."},
  };
  for (const auto& c : cases) EXPECT_EQ(snippets::validate(c.library), c.message) << c.what;
}

TEST(Validate, StarterAndBuiltInPacksPass) {
  EXPECT_EQ(snippets::validate(snippets::starter()), std::nullopt);
  EXPECT_EQ(snippets::starter().snippets.size(), 16u);
  for (const auto& pack : snippets::builtin_packs()) {
    EXPECT_EQ(snippets::validate(library_of(pack.snippets)), std::nullopt) << pack.name;
  }
}

TEST(Reading, StrictFieldsAndDefaults) {
  const auto lib = snippets::library_from_text(
      R"({"extra":1,"version":7,"snippets":[{"trigger":";a","text":"x","kind":"emoji","group":null,"other":[]}]})");
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ(lib->version, 7u);
  EXPECT_EQ(lib->snippets[0], (Snippet{";a", "x", Kind::Emoji, 0, std::nullopt}));

  for (const char* bad : {
           R"({"version":1,"snippets":[{"trigger":";a","trigger":";b","text":"x","kind":"prompt"}]})",
           R"({"version":1,"snippets":[{"trigger":";a","text":"x","kind":"prompt","uses":1.5}]})",
           R"({"version":1,"snippets":[{"trigger":";a","text":"x","kind":"prompt","uses":-1}]})",
           R"({"version":1,"snippets":[{"trigger":";a","text":"x","kind":"prompt","uses":4294967296}]})",
           R"({"version":1,"snippets":[{"trigger":";a","text":"x","kind":"note"}]})",
           R"({"version":1,"snippets":[{"trigger":";a","text":"x"}]})",
           R"({"version":1,"snippets":[{"trigger":";a","text":"x","kind":"prompt","group":3}]})",
           R"({"snippets":[]})",
           R"({"version":1})",
           R"({"version":1,"snippets":[]} x)",
           R"([])",
       }) {
    EXPECT_FALSE(snippets::library_from_text(bad)) << bad;
  }
}

TEST_F(SnippetHome, NoFileGivesTheStarterAsClean) {
  const auto loaded = snippets::load_checked(env);
  EXPECT_TRUE(loaded.clean);
  EXPECT_EQ(loaded.library, snippets::starter());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SnippetHome, SavedFileLayoutAndMode) {
  Library lib = library_of({prompt(";a", "line \"one\"\n\tüñí / \u0001", 3),
                            Snippet{";b", "\U0001F680", Kind::Emoji, 0, std::string("Mine")}},
                           7);
  const auto saved = snippets::save(env, lib);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, lib);
  EXPECT_EQ(t::read_file(file()),
            "{\n"
            "  \"version\": 7,\n"
            "  \"snippets\": [\n"
            "    {\n"
            "      \"trigger\": \";a\",\n"
            "      \"text\": \"line \\\"one\\\"\\n\\tüñí / \\u0001\",\n"
            "      \"kind\": \"prompt\",\n"
            "      \"uses\": 3\n"
            "    },\n"
            "    {\n"
            "      \"trigger\": \";b\",\n"
            "      \"text\": \"\U0001F680\",\n"
            "      \"kind\": \"emoji\",\n"
            "      \"uses\": 0,\n"
            "      \"group\": \"Mine\"\n"
            "    }\n"
            "  ]\n"
            "}");
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto loaded = snippets::load_checked(env);
  EXPECT_TRUE(loaded.clean);
  EXPECT_EQ(loaded.library, lib) << "the version is carried through";
}

TEST_F(SnippetHome, EmptyLibrarySavesAndLoadsBack) {
  ASSERT_TRUE(snippets::save(env, library_of({})));
  EXPECT_EQ(t::read_file(file()), "{\n  \"version\": 1,\n  \"snippets\": []\n}");
  EXPECT_EQ(snippets::load(env), library_of({}));
}

TEST_F(SnippetHome, SaveRefusesABrokenLibraryAndWritesNothing) {
  const auto r = snippets::save(env, library_of({prompt(";a"), prompt(";a")}));
  EXPECT_EQ(t::error_of(r), ";a is used twice.");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SnippetHome, SaveKeepsTheLargerUseCountOfTheFile) {
  ASSERT_TRUE(snippets::save(env, library_of({prompt(";a", "x", 5), prompt(";b", "x", 1), prompt(":c", "x", 9)})));
  const auto saved = snippets::save(env, library_of({prompt(";a", "y", 3), prompt(";b", "x", 4), prompt(";c", "x", 0)}));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->snippets[0].uses, 5u) << "the file's count is larger";
  EXPECT_EQ(saved->snippets[0].text, "y");
  EXPECT_EQ(saved->snippets[1].uses, 4u) << "the given count is larger";
  EXPECT_EQ(saved->snippets[2].uses, 0u) << ";c has no twin: triggers are compared byte for byte";
  EXPECT_EQ(snippets::load(env), *saved);
}

TEST_F(SnippetHome, DamagedFileIsCopiedOncePerContent) {
  write("[]");
  auto loaded = snippets::load_checked(env);
  EXPECT_FALSE(loaded.clean);
  EXPECT_EQ(loaded.library, snippets::starter());
  EXPECT_EQ(copies(), std::vector<std::string>{"snippets.json.bad-" + stamp()});
  EXPECT_EQ(t::read_file(file().parent_path() / ("snippets.json.bad-" + stamp())), "[]");

  now += 1;
  EXPECT_FALSE(snippets::load_checked(env).clean);
  EXPECT_EQ(copies().size(), 1u) << "the same content is copied once";
  EXPECT_EQ(t::read_file(file()), "[]") << "the damaged file stays in place";

  // Other damage within the same second keeps the earlier copy.
  now -= 1;
  write(R"({"version":1,"snippets":[{"trigger":";a","text":"","kind":"prompt"}]})");
  EXPECT_FALSE(snippets::load_checked(env).clean);
  EXPECT_EQ(copies(), (std::vector<std::string>{"snippets.json.bad-" + stamp(),
                                                "snippets.json.bad-" + stamp() + "-2"}));
  EXPECT_EQ(t::read_file(file().parent_path() / ("snippets.json.bad-" + stamp())), "[]");
}

TEST_F(SnippetHome, CountingAUseWhileDamagedWritesNothing) {
  write("{\"version\":1,");
  const ino_t before = t::inode_of(file());
  const auto r = snippets::mark_used(env, ";scope");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, snippets::starter());
  EXPECT_EQ(t::read_file(file()), "{\"version\":1,");
  EXPECT_EQ(t::inode_of(file()), before);

  // The load kept a copy of the damaged bytes, so the first save writes.
  ASSERT_TRUE(snippets::save(env, snippets::starter()));
  EXPECT_TRUE(snippets::load_checked(env).clean);
  EXPECT_EQ(t::read_file(file().parent_path() / ("snippets.json.bad-" + stamp())), "{\"version\":1,");
}

TEST_F(SnippetHome, FilesThatMayNotBeReadAreLeftAloneWithoutACopy) {
  fs::create_directories(file().parent_path());
  const fs::path elsewhere = dir.path() / "real.json";
  t::write_file(elsewhere, snippets::library_text(library_of({prompt(";a")})), 0600);
  const struct {
    const char* what;
    std::function<void()> make;
    bool clean;
    std::vector<std::string> copies;
  } cases[] = {
      {"a link to a library", [&] { fs::create_symlink(elsewhere, file()); }, false, {}},
      {"a dangling link", [&] { fs::create_symlink(dir.path() / "gone.json", file()); }, true, {}},
      {"a folder", [&] { fs::create_directory(file()); }, false, {}},
      // Bytes that are there to read are copied, whatever they are.
      {"not UTF-8", [&] { write("{\"version\":1,\"snippets\":[],\"x\":\"\xff\"}"); }, false,
       {"snippets.json.bad-" + stamp()}},
  };
  for (const auto& c : cases) {
    fs::remove_all(file());
    for (const auto& name : copies()) fs::remove(file().parent_path() / name);
    c.make();
    const auto loaded = snippets::load_checked(env);
    EXPECT_EQ(loaded.clean, c.clean) << c.what;
    EXPECT_EQ(loaded.library, snippets::starter()) << c.what;
    EXPECT_EQ(copies(), c.copies) << c.what;
  }
  fs::remove_all(file());
  for (const auto& name : copies()) fs::remove(file().parent_path() / name);
  fs::create_symlink(elsewhere, file());
  EXPECT_NE(t::error_of(snippets::save(env, library_of({prompt(";b")}))).find("moved it aside"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(file().parent_path() / ("snippets.json.bad-" + stamp()))) << "the link itself moved";
  ASSERT_TRUE(snippets::save(env, library_of({prompt(";b")})));
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(snippets::library_from_text(t::read_file(elsewhere))->snippets[0].trigger, ";a");
}

// Thirty snippets the person wrote, and one more text for the shape of a real library.
Library thirty() {
  std::vector<Snippet> list;
  for (int i = 0; i < 30; ++i) list.push_back(prompt(";mine-" + std::to_string(i), "Text number " + std::to_string(i)));
  return library_of(std::move(list));
}

// A library that reads but isn't valid is copied aside by the load; the next change then writes,
// and the copy keeps what was there.
TEST_F(SnippetHome, ADamagedLibraryWhoseCopyIsKeptIsWrittenByTheNextChange) {
  std::string latin1 = snippets::library_text(thirty());
  latin1.replace(latin1.find("Text number 7"), 13, "Caf\xe9 number 7");  // a hand edit saved as Latin-1
  const struct {
    const char* what;
    std::function<Result<Library>()> change;
  } cases[] = {
      {"saved", [&] { return snippets::save(env, library_of({prompt(";new")})); }},
      {"a pack added", [&] { return pack_added(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file().parent_path());
    write(latin1);
    EXPECT_FALSE(snippets::load_checked(env).clean);
    const std::string copy = "snippets.json.bad-" + stamp();
    ASSERT_EQ(copies(), std::vector<std::string>{copy});

    const auto changed = c.change();
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(snippets::load_checked(env).library, *changed);
    EXPECT_TRUE(snippets::load_checked(env).clean);
    EXPECT_EQ(t::read_file(file().parent_path() / copy), latin1) << "byte for byte";
    EXPECT_EQ(copies(), std::vector<std::string>{copy}) << "one copy of the bytes";
  }
}

TEST_F(SnippetHome, ALibraryThatCantBeReadIsMovedAsideByTheNextChangeAndTheChangeSaysSo) {
  const std::string mine = snippets::library_text(thirty());
  const struct {
    const char* what;
    bool needs_root;
    std::function<void()> make;
    std::string why;  // the reason the sentence gives, "" for none
    bool bytes_kept;  // the moved file holds exactly what was there
    std::function<Result<Library>()> change;
  } cases[] = {
      {"another user's", true,
       [&] {
         write(mine);
         ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
       },
       " (it belongs to another user)", true, [&] { return snippets::save(env, library_of({prompt(";new")})); }},
      {"far too large", false,
       [&] {
         write(mine);
         fs::resize_file(file(), 20'000'000);  // sparse: no disk is used
       },
       " (it's 20 MB, far more than DustPail ever writes there)", false,
       [&] { return snippets::save(env, library_of({prompt(";new")})); }},
      {"too large, a pack added", false,
       [&] {
         write(mine);
         fs::resize_file(file(), 20'000'000);
       },
       " (it's 20 MB, far more than DustPail ever writes there)", false, [&] { return pack_added(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !t::is_root()) continue;  // only root can give a file away
    fs::remove_all(file().parent_path());
    c.make();
    const std::string before = t::read_file(file());
    EXPECT_FALSE(snippets::load_checked(env).clean);

    const auto first = c.change();
    const std::string moved = "snippets.json.bad-" + stamp();
    EXPECT_EQ(t::error_of(first), "DustPail couldn't read your snippets file" + c.why + ", so it moved it aside as " +
                                      moved +
                                      ": your earlier snippets are kept there. Nothing was saved; try again to start "
                                      "from the snippets you see now.");
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(fs::exists(file().parent_path() / moved));
    if (c.bytes_kept) {
      EXPECT_EQ(t::read_file(file().parent_path() / moved), before) << "byte for byte";
    }
    EXPECT_EQ(copies(), std::vector<std::string>{moved}) << "one copy of the bytes";

    // Told once: the next change starts from what the person sees.
    const auto second = c.change();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(snippets::load(env), *second);
  }
}

// Writes a damaged library of 400 snippets (one shortcut breaks the rules) and gives its bytes.
std::string four_hundred_damaged(const fs::path& file) {
  std::vector<Snippet> list;
  for (int i = 0; i < 400; ++i) {
    list.push_back(prompt(";s" + std::to_string(i), "A snippet the person wrote long ago, number " + std::to_string(i)));
  }
  list[200].trigger = ";Bad";
  const std::string text = snippets::library_text(library_of(std::move(list)));
  t::write_file(file, text, 0600);
  return text;
}

// True when some file in the folder holds exactly these bytes.
bool kept_somewhere(const fs::path& folder, const std::string& bytes) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file() && t::read_file(e.path()) == bytes) return true;
  }
  return false;
}

TEST_F(SnippetHome, ADamagedLibraryOnAFullDiskIsNeverWrittenOver) {
  // No file may grow past 20 KB: the 400 snippets can't be copied, a small library can be saved.
  const std::string before = four_hundred_damaged(file());
  ASSERT_GT(before.size(), 40'000u);
  {
    t::FileSizeLimit disk(20'000);
    EXPECT_FALSE(snippets::load_checked(env).clean);
    EXPECT_TRUE(copies().empty()) << "the copy didn't fit";
    EXPECT_NE(t::error_of(snippets::save(env, library_of({prompt(";new")}))).find("moved it aside"), std::string::npos);
  }
  EXPECT_TRUE(kept_somewhere(file().parent_path(), before)) << "the 400 snippets are still on disk";
}

TEST_F(SnippetHome, ADamagedLibraryOnAFullTmpfsIsNeverWrittenOver) {
  const fs::path state = file().parent_path();
  fs::create_directories(state);
  const auto answer = t::in_own_mounts([&]() -> int {
    if (::mount("none", state.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) return 77;
    const std::string before = four_hundred_damaged(file());
    // Fill the disk, then give back a little: room for a small library, none for a copy.
    {
      const std::string block(4096, 'x');
      FILE* filler = std::fopen((state / "filler").c_str(), "w");
      while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
      }
      if (filler) std::fclose(filler);
      fs::resize_file(state / "filler", fs::file_size(state / "filler") - 3 * 4096);
    }
    int failures = 0;
    const auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        ++failures;
      }
    };
    check(!snippets::load_checked(env).clean, "the damaged library loads as not clean");
    check(copies().empty(), "no copy fits");
    const auto saved = snippets::save(env, library_of({prompt(";new")}));
    check(!saved && saved.error().find("moved it aside") != std::string::npos, "the save says the file moved");
    check(kept_somewhere(state, before), "the 400 snippets are still on disk");
    return failures;
  });
  if (!answer) GTEST_SKIP() << "mounting a tmpfs isn't allowed here; the file size limit covers a full disk";
  EXPECT_EQ(*answer, 0);
}

// When the starter set stands in for a library that couldn't be read, the load says so: where
// the copy of the person's file is kept, or why the file was left as it is.
TEST_F(SnippetHome, TheStarterSetStandingInIsSaid) {
  write("[]");
  auto loaded = snippets::load_checked(env);
  EXPECT_FALSE(loaded.clean);
  EXPECT_EQ(loaded.notice,
            "DustPail couldn't read your saved snippets, so it shows the starter set. A copy of your file is kept in "
            "snippets.json.bad-" + stamp() + ".");
  fs::remove(file());
  fs::create_symlink("elsewhere.json", file());
  t::write_file(file().parent_path() / "elsewhere.json", "[]", 0600);
  loaded = snippets::load_checked(env);
  EXPECT_FALSE(loaded.clean);
  EXPECT_EQ(loaded.notice, "DustPail couldn't read your saved snippets, " + file().string() +
                               " (it's a link), so it shows the starter set. Your file is left as it is.");
  fs::remove(file());
  EXPECT_EQ(snippets::load_checked(env).notice, "") << "no file: the starter set is what there is";
}

// A use that can't be written on a full disk says the disk is full, not the system's bare error.
TEST_F(SnippetHome, AUseThatCantBeSavedOnAFullDiskSaysSo) {
  ASSERT_TRUE(snippets::save(env, library_of({prompt(";a", "some text to outgrow the limit")})));
  t::FileSizeLimit disk(10);
  EXPECT_EQ(t::error_of(snippets::mark_used(env, ";a")),
            "DustPail couldn't save your snippets because the disk is full. Free some disk space, then try again.");
}

TEST_F(SnippetHome, MarkUsedCountsSavesAndStopsAtTheTop) {
  auto r = snippets::mark_used(env, ";plan");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->snippets[1].uses, 1u);
  EXPECT_EQ(snippets::load(env).snippets[1].uses, 1u) << "the starter was written with the count";

  ASSERT_TRUE(snippets::save(env, library_of({prompt(";a", "x", 4294967295u)})));
  r = snippets::mark_used(env, ";a");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->snippets[0].uses, 4294967295u);
  EXPECT_EQ(snippets::load(env).snippets[0].uses, 4294967295u);

  const ino_t before = t::inode_of(file());
  r = snippets::mark_used(env, ":a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->snippets[0].uses, 4294967295u);
  EXPECT_EQ(t::inode_of(file()), before) << "an unknown trigger writes nothing";
}

TEST_F(SnippetHome, UnknownTriggerOnANewLibraryWritesNoFile) {
  const auto r = snippets::mark_used(env, ";nothing");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, snippets::starter());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SnippetHome, ConcurrentUsesAreAllCounted) {
  ASSERT_TRUE(snippets::save(env, library_of({prompt(";a")})));
  constexpr int kThreads = 6;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this] {
      for (int k = 0; k < kEach; ++k) ASSERT_TRUE(snippets::mark_used(env, ";a"));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(snippets::load(env).snippets[0].uses, static_cast<std::uint32_t>(kThreads * kEach));
}

// ---- Several processes --------------------------------------------------------------------------

// dpcore processes that all come to the library's lock while this process holds it, so that
// they are sure to overlap; they go on when it is let go.
class Waiting {
 public:
  Waiting(const fs::path& home, const Env& env, const std::vector<std::vector<std::string>>& commands) {
    // They wait as long as the test may take to see them all come, however loaded the machine.
    vars_ = {{"HOME", home.string()},
             {"DUSTPAIL_STATE", (home / ".dustpail").string()},
             {"DUSTPAIL_LOCK_WAIT_SECS", "600"}};
    held_.emplace(snippets::lock_library(env));
    EXPECT_TRUE(*held_) << held_->error();
    const fs::path lock_file = home / ".dustpail" / "snippets.json.lock";
    for (const auto& c : commands) runs_.push_back(std::make_unique<t::DpcoreRun>(c, vars_));
    for (const auto& r : runs_) EXPECT_TRUE(t::wait_until_open(r->pid(), lock_file)) << "dpcore came to the lock";
    for (const auto& r : runs_) EXPECT_FALSE(r->ended()) << r->err();
  }
  // Lets go of the lock; true when every one of them then succeeded.
  bool go() {
    held_.reset();
    bool all = true;
    for (const auto& r : runs_) {
      const auto code = r->wait();
      EXPECT_EQ(code, 0) << r->err();
      all = all && code == 0;
    }
    return all;
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
  std::optional<Result<state::ChangeLock>> held_;
  std::vector<std::unique_ptr<t::DpcoreRun>> runs_;
};

TEST_F(SnippetHome, UsesCountedByFourProcessesAreAllCounted) {
  ASSERT_TRUE(snippets::save(env, library_of({prompt(";a")})));
  Waiting four(dir.path(), env, {{"snippets-used", ";a", "25"},
                       {"snippets-used", ";a", "25"},
                       {"snippets-used", ";a", "25"},
                       {"snippets-used", ";a", "25"}});
  EXPECT_EQ(snippets::load(env).snippets[0].uses, 0u) << "nothing was counted while the lock was held";
  ASSERT_TRUE(four.go());
  EXPECT_EQ(snippets::load(env).snippets[0].uses, 100u);
}

TEST_F(SnippetHome, NewSnippetsSurviveTheUseCountsOfAnotherProcess) {
  ASSERT_TRUE(snippets::save(env, library_of({prompt(";a")})));
  std::vector<std::string> added = {"snippets-add"};
  std::vector<std::string> want = {";a"};
  for (int i = 0; i < 30; ++i) {
    added.push_back(";n" + std::to_string(i));
    want.push_back(";n" + std::to_string(i));
  }
  Waiting both(dir.path(), env, {added, {"snippets-used", ";a", "60"}});
  ASSERT_TRUE(both.go());
  const auto library = snippets::load(env);
  std::vector<std::string> got;
  for (const auto& s : library.snippets) got.push_back(s.trigger);
  EXPECT_EQ(got, want);
  EXPECT_EQ(library.snippets[0].uses, 60u);
}

// A use counted while another process holds the library too long is not dropped: the answer
// names that process, and the next use counted writes both.
TEST_F(SnippetHome, AUseThatCouldntBeCountedIsCountedWithTheNext) {
  ASSERT_TRUE(snippets::save(env, library_of({prompt(";a"), prompt(";b")})));
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"HOME", dir.path().string()}, {"DUSTPAIL_STATE", (dir.path() / ".dustpail").string()}};
  {
    t::DpcoreRun holder({"change-lock-hold", "snippets.json", "600"}, vars);
    ASSERT_TRUE(t::wait_for_text(dir.path() / ".dustpail" / "snippets.json.lock", std::to_string(holder.pid()) + "\n"))
        << "the holder noted its id; " << holder.err();
    Env waits_briefly = env;
    waits_briefly.change_wait = std::chrono::milliseconds(0);
    EXPECT_EQ(t::error_of(snippets::mark_used(waits_briefly, ";a")),
              fmt::format("Another DustPail process (dpcore, process {}) is still saving a change. Try again in a "
                          "moment.",
                          holder.pid()));
    EXPECT_EQ(snippets::load(env).snippets[0].uses, 0u);
  }
  const auto counted = snippets::mark_used(env, ";b");
  ASSERT_TRUE(counted) << counted.error();
  const auto library = snippets::load(env);
  EXPECT_EQ(library.snippets[0].uses, 1u) << "the use of ;a that waited in vain";
  EXPECT_EQ(library.snippets[1].uses, 1u);
}

TEST_F(SnippetHome, InstallSavedAddsABuiltInPackToTheStarter) {
  const auto packs = snippets::builtin_packs();
  const auto r = snippets::install_saved(env, packs[1]);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, (std::vector<std::string>{";env", ";deploy", ";changelog", ";pr"}));
  EXPECT_EQ(r->skipped, std::vector<std::string>{";ship"});
  EXPECT_EQ(snippets::load(env), r->library);
  EXPECT_EQ(r->library.snippets.size(), 20u);

  const auto again = snippets::install_saved(env, packs[1]);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->added.empty());
  EXPECT_EQ(again->skipped.size(), 5u);
}

TEST(NoStateFolder, LoadsTheStarterAndRefusesToSave) {
  t::TempDir dir;
  Env env = Env::for_home(dir.path(), scan::fresh_readings());
  env.state_dir.reset();
  const auto loaded = snippets::load_checked(env);
  EXPECT_TRUE(loaded.clean);
  EXPECT_EQ(loaded.library, snippets::starter());
  EXPECT_EQ(t::error_of(snippets::save(env, snippets::starter())), "No place to save snippets.");
  EXPECT_EQ(t::error_of(snippets::install_saved(env, snippets::builtin_packs()[0])), "No place to save snippets.");
}

}  // namespace
}  // namespace dustpail
