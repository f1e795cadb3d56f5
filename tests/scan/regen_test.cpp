/*
 * Checks which folders count as regenerable and which commands bring them back. Classification
 * takes a folder, its project root and what git says of it, and gives a note with an optional
 * restore line, or nothing. The restore tests go the other way too: commands are turned into a
 * line, and the line is read back into the same commands. Most trees are made of empty marker
 * files, because the presence of a lock or manifest decides most cases; package.json is also read
 * for its build script.
 */
#include "core/scan/regen.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail::regen {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr auto kIgnored = IgnoreState::ignored;
constexpr auto kNot = IgnoreState::not_ignored;
constexpr auto kUnknown = IgnoreState::unknown;

// A row has three outcomes: no note means rejected, a note without a restore means accepted with
// no command to offer, and both set means accepted with that command.
struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // relative path -> content ("/" at end: a folder)
  std::string folder;                                        // relative to the project root
  IgnoreState state;
  std::optional<std::string> restore;                        // expected when accepted
  std::optional<std::string> note;                           // nothing: rejected
};

// With the folder and git state equal, these two differ in the script name alone: `build:web` lets
// an ignored dist through, `dev` doesn't.
const std::string kBuildWeb = R"({"scripts":{"build:web":"vite build"}})";
const std::string kDevOnly = R"({"scripts":{"dev":"vite"}})";

// Tracked folders are rejected even with the right name and marker. An unknown git state is enough
// for node_modules or target, but dist and coverage have to be ignored. A lock beside the folder
// goes before one at the root: with package-lock.json in pkg and pnpm-lock.yaml at the root,
// pkg/node_modules gets `npm ci`, while a lone yarn.lock at the root still gives the yarn line.
std::vector<Case> cases() {
  return {
      {"tracked node_modules", {{"package.json", "{}"}}, "node_modules", kNot, {}, {}},
      {"tracked __pycache__", {}, "__pycache__", kNot, {}, {}},
      {"node_modules without package.json", {}, "node_modules", kIgnored, {}, {}},
      {"pnpm lock beside", {{"package.json", "{}"}, {"pnpm-lock.yaml", ""}}, "node_modules", kIgnored,
       "pnpm install --frozen-lockfile", "dependencies"},
      {"yarn lock at the root only", {{"yarn.lock", ""}, {"pkg/package.json", "{}"}}, "pkg/node_modules", kIgnored,
       "yarn install --frozen-lockfile", "dependencies"},
      {"no lock anywhere", {{"package.json", "{}"}}, "node_modules", kUnknown, "npm install", "dependencies"},
      {"pnpm wins over yarn", {{"package.json", "{}"}, {"pnpm-lock.yaml", ""}, {"yarn.lock", ""}}, "node_modules",
       kIgnored, "pnpm install --frozen-lockfile", "dependencies"},
      {"package-lock beside wins over a root lock",
       {{"pnpm-lock.yaml", ""}, {"pkg/package.json", "{}"}, {"pkg/package-lock.json", ""}}, "pkg/node_modules",
       kIgnored, "npm ci", "dependencies"},
      {"bun.lock", {{"package.json", "{}"}, {"bun.lock", ""}}, "node_modules", kIgnored,
       "bun install --frozen-lockfile", "dependencies"},
      {"dist with build:web, ignored", {{"package.json", kBuildWeb}}, "dist", kIgnored, std::nullopt, "build output"},
      {"dist with build:web, unknown", {{"package.json", kBuildWeb}}, "dist", kUnknown, {}, {}},
      {"dist with only dev", {{"package.json", kDevOnly}}, "dist", kIgnored, {}, {}},
      {"build with broken package.json", {{"package.json", "{\"scripts\":"}}, "build", kIgnored, {}, {}},
      {"coverage without git", {{"package.json", "{}"}}, "coverage", kUnknown, {}, {}},
      {"coverage ignored", {{"package.json", "{}"}}, "coverage", kIgnored, std::nullopt, "test coverage"},
      {".next without git", {{"package.json", "{}"}}, ".next", kUnknown, std::nullopt, "build cache"},
      {"storybook-static needs package.json", {}, "storybook-static", kUnknown, {}, {}},
      {"venv without pyvenv.cfg", {{"requirements.txt", ""}}, "venv", kIgnored, {}, {}},
      {"venv with uv.lock at the root", {{"uv.lock", ""}, {"svc/venv/pyvenv.cfg", ""}, {"svc/requirements.txt", ""}},
       "svc/venv", kIgnored, "uv sync --locked", "python environment"},
      {"venv with requirements.txt", {{"venv/pyvenv.cfg", ""}, {"requirements.txt", ""}}, "venv", kUnknown,
       "python3 -m venv venv && venv/bin/pip install -r requirements.txt", "python environment"},
      {".venv with nothing beside", {{".venv/pyvenv.cfg", ""}}, ".venv", kIgnored, "uv sync", "python environment"},
      {"__pycache__ anywhere", {}, "deep/down/__pycache__", kUnknown, std::nullopt, "python cache"},
      {".ruff_cache", {}, ".ruff_cache", kIgnored, std::nullopt, "python cache"},
      {"target beside Cargo.toml", {{"Cargo.toml", ""}}, "target", kUnknown, "cargo build", "rust build"},
      {"target alone", {}, "target", kIgnored, {}, {}},
      {"Pods beside Podfile", {{"Podfile", ""}}, "Pods", kIgnored, "pod install", "cocoapods"},
      {"Pods alone", {}, "Pods", kIgnored, {}, {}},
      {".dart_tool beside pubspec.yaml", {{"pubspec.yaml", ""}}, ".dart_tool", kUnknown, "flutter pub get",
       "dart tools"},
      {".dart_tool alone", {}, ".dart_tool", kUnknown, {}, {}},
      {".gradle beside build.gradle", {{"build.gradle", ""}}, ".gradle", kIgnored, std::nullopt, "gradle cache"},
      {".gradle beside build.gradle.kts", {{"build.gradle.kts", ""}}, ".gradle", kIgnored, std::nullopt,
       "gradle cache"},
      {".gradle alone", {}, ".gradle", kIgnored, {}, {}},
      {"Build is not a candidate", {{"package.json", kBuildWeb}}, "Build", kIgnored, {}, {}},
      {"Node_Modules is not a candidate", {{"package.json", "{}"}}, "Node_Modules", kIgnored, {}, {}},
      {"a folder named package.json counts as the marker", {{"package.json/", ""}}, ".vite", kUnknown, std::nullopt,
       "build cache"},
  };
}

TEST(Classify, Table) {
  for (const auto& c : cases()) {
    TempDir t;
    const fs::path root = t / "proj";
    fs::create_directories(root);
    for (const auto& [rel, content] : c.files) {
      if (rel.ends_with('/')) fs::create_directories(root / rel);
      else write_file(root / rel, content);
    }
    // In the accepted venv rows this folder already exists, made while writing its pyvenv.cfg;
    // create_directories leaves it as it is.
    fs::create_directories(root / c.folder);
    const auto got = classify(root / c.folder, root, c.state);
    if (!c.note) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    // This has to stop the test on failure, since the next lines read through `got`.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->note, *c.note) << c.what;
    EXPECT_EQ(got->restore, c.restore) << c.what;
  }
}

// The restore is chosen among the tools that are installed, and a line the scan stored stands
// for its commands only when it is one the choice gives for that folder.
TEST(Restore, ChosenAmongInstalledToolsAndReadBackFromItsLine) {
  // Stands for a machine without uv. With uv.lock and requirements.txt the choice then falls to
  // pip, but with uv.lock alone it stays with the uv line.
  const HasTool no_uv = [](std::string_view program) { return program != "uv"; };
  const struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string folder;
    const HasTool* tools;  // nothing: every tool installed
    std::string line;
  } table[] = {
      {"uv.lock, uv installed", {"uv.lock", "requirements.txt"}, ".venv", nullptr, "uv sync --locked"},
      {"uv.lock, no uv, requirements.txt", {"uv.lock", "requirements.txt"}, ".venv", &no_uv,
       "python3 -m venv .venv && .venv/bin/pip install -r requirements.txt"},
      {"uv.lock, no uv, nothing else", {"uv.lock"}, "env", &no_uv, "uv sync --locked"},
      {"pyproject.toml and requirements.txt", {"pyproject.toml", "requirements.txt"}, "venv", nullptr,
       "python3 -m venv venv && venv/bin/pip install -r requirements.txt"},
      {"pyproject.toml only", {"pyproject.toml"}, "venv", &no_uv, "uv sync"},
      {"package-lock.json", {"package.json", "package-lock.json"}, "node_modules", nullptr, "npm ci"},
      {"no lock file", {"package.json"}, "node_modules", nullptr, "npm install"},
      {"a folder rebuilt by its build", {"package.json"}, ".next", nullptr, ""},
  };
  for (const auto& c : table) {
    TempDir t;
    // The folder itself is never created and the files are empty, so the choice rests on the
    // folder's name and on which files are present. Even .venv needs no pyvenv.cfg here, unlike in
    // classify.
    for (const auto& f : c.files) write_file(t / f, "");
    const fs::path dir = t / c.folder;
    const auto commands = restore_commands(dir, t.path(), c.tools ? *c.tools : HasTool{});
    EXPECT_EQ(command_line(commands), c.line) << c.what;
    if (c.line.empty()) continue;
    // No tool check is passed when reading back. The pip line chosen without uv must therefore be
    // recognised too, although uv.lock would come first with every tool installed.
    EXPECT_EQ(commands_of_line(dir, t.path(), c.line), commands) << c.what;
  }
  // Lines no choice gives for the folder stand for nothing: an older version's, or another folder's.
  TempDir t;
  write_file(t / "requirements.txt", "");
  EXPECT_FALSE(commands_of_line(t / "venv", t.path(), "pip install -r requirements.txt"));
  // The folder's name is part of the line, so a line for .venv doesn't fit venv.
  EXPECT_FALSE(commands_of_line(t / "venv", t.path(), "python3 -m venv .venv && .venv/bin/pip install -r requirements.txt"));
  EXPECT_TRUE(commands_of_line(t / "venv", t.path(), "python3 -m venv venv && venv/bin/pip install -r requirements.txt"));
}

// For pnpm, yarn, bun and uv the plain form drops the last flag; for npm, `ci` becomes `install`.
// A command that is already plain, or that has no such form, gives nothing.
TEST(Restore, ThePlainInstallBehindEachLockKeepingOne) {
  const std::pair<Command, std::optional<Command>> table[] = {
      {{"npm", "ci"}, Command{"npm", "install"}},
      {{"pnpm", "install", "--frozen-lockfile"}, Command{"pnpm", "install"}},
      {{"yarn", "install", "--frozen-lockfile"}, Command{"yarn", "install"}},
      {{"bun", "install", "--frozen-lockfile"}, Command{"bun", "install"}},
      {{"uv", "sync", "--locked"}, Command{"uv", "sync"}},
      {{"npm", "install"}, std::nullopt},
      {{"venv/bin/pip", "install", "-r", "requirements.txt"}, std::nullopt},
  };
  for (const auto& [command, plain] : table) EXPECT_EQ(by_hand(command), plain) << command_line({command});
}

TEST(Classify, PathsWithoutNameOrParent) {
  EXPECT_FALSE(classify("/", "/", kUnknown));
  // __pycache__ needs no marker and passes with an unknown state elsewhere, so here the missing
  // parent or root is what rejects it.
  EXPECT_FALSE(classify("__pycache__", "", kUnknown));
  // A path ending in a slash has an empty filename() in std::filesystem, yet the folder must still
  // be recognised by its name.
  EXPECT_TRUE(classify("/tmp/x/__pycache__/", "/tmp/x", kUnknown));
}

// The key decides and its value doesn't, so `"build":1` counts. The key must be `build` or start
// with `build:`; `prebuild` and `builder` merely contain the word.
TEST(Classify, BuildScriptNeedsAScriptsObject) {
  TempDir t;
  const struct {
    const char* json;
    bool build;
  } cases[] = {
      {R"({"scripts":{"build":1}})", true},
      {R"({"scripts":{"build:web":"x"}})", true},
      {R"({"scripts":{"prebuild":"x","builder":"x"}})", false},
      {R"({"scripts":["build"]})", false},
      {R"(["scripts"])", false},
      {"{\"scripts\":{\"build\":\"\xff\"}}", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    write_file(t / "package.json", c.json);
    EXPECT_EQ(has_build_script(t.path()), c.build) << c.json;
  }
  // Besides testing the missing file, this frees the name: mkfifo fails when the path already
  // exists.
  fs::remove(t / "package.json");
  EXPECT_FALSE(has_build_script(t.path()));
  // A FIFO named package.json is not read (and doesn't block).
  ASSERT_EQ(::mkfifo((t / "package.json").c_str(), 0600), 0);
  EXPECT_FALSE(has_build_script(t.path()));
}

TEST(Classify, DependencyFolders) {
  TempDir t;
  fs::create_directories(t / ".venv");
  // A virtual environment is the one kind here that needs proof on disk: the name .venv isn't
  // enough until pyvenv.cfg is inside.
  EXPECT_FALSE(is_dependency_dir(t / ".venv", ".venv"));
  write_file(t / ".venv/pyvenv.cfg", "");
  EXPECT_TRUE(is_dependency_dir(t / ".venv", ".venv"));
  for (const char* name : {"node_modules", "Pods", ".gradle", ".dart_tool"}) {
    // These folders don't exist in the temporary folder, so the name alone is enough for them.
    EXPECT_TRUE(is_dependency_dir(t / name, name)) << name;
  }
  // The first three can be regenerable, but they hold build results, not dependencies. The last
  // differs from node_modules by one capital.
  for (const char* name : {"build", ".next", "target", "node_Modules"}) {
    EXPECT_FALSE(is_dependency_dir(t / name, name)) << name;
  }
}

TEST(Classify, CandidateNames) {
  // Adding or removing a candidate name means changing this count as well.
  EXPECT_EQ(kCandidateNames.size(), 26u);
  EXPECT_TRUE(is_candidate(".dart_tool"));
  EXPECT_FALSE(is_candidate("Build"));
  EXPECT_FALSE(is_candidate(""));
}

}  // namespace
}  // namespace dustpail::regen
