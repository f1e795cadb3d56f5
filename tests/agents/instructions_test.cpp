// Instruction files: which files count, the clean one-line text, and drafts built from real
// project folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/agents/instructions.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Checks how a project folder is inspected and turned into a draft instruction file. The tests lay
// out real files, folders, links and a pipe in temporary folders and compare the results with
// literal text. Draft cases describe their folder as a Project, build() puts it on disk, and
// instructions::draft() reads it together with a name and a stack passed as arguments. rules() and
// this constant supply the closing section that the drafts share, so each case spells out only
// what its project adds.
const std::string kRulesTail =
    "- Ask before adding a dependency.\n"
    "- Never commit .env files, keys or tokens.\n"
    "- If you're blocked or unsure, stop and ask instead of guessing.\n";

// Builds the expected closing section. verify is the command the draft should name as proof; an
// empty one selects the general wording. The cases below name the test command where there is one
// and otherwise a typecheck or build command, and an install command alone leaves it empty.
std::string rules(const std::string& verify) {
  return "## How to work here\n\n"
         "- Make the smallest change that does what I asked. Don't refactor or rename unrelated code.\n" +
         (verify.empty() ? std::string("- Before saying something works, run it and show me the proof.\n")
                         : "- Run `" + verify + "` before saying something works, and show me the result.\n") +
         kRulesTail;
}

TEST(Instructions, AnyInstructionFileCounts) {
  TempDir dir;
  EXPECT_FALSE(instructions::has_instructions(dir.path()));
  for (const auto name : instructions::kInstructionFiles) {
    // A fresh folder for each name shows that every listed file is enough by itself.
    TempDir project;
    write_file(project / fs::path(name), "x");
    EXPECT_TRUE(instructions::has_instructions(project.path())) << name;
  }
  TempDir dangling;
  // The link's target does not exist, yet the project still counts: the entry itself matters, not
  // whether it can be read.
  fs::create_symlink(dangling / "nowhere", dangling / "AGENTS.md");
  EXPECT_TRUE(instructions::has_instructions(dangling.path()));
  TempDir folder;
  // An empty rules folder is enough; no file inside it is needed.
  fs::create_directories(folder / ".cursor/rules");
  EXPECT_TRUE(instructions::has_instructions(folder.path()));
  TempDir other;
  // A known name in a subfolder does not count, and neither does a settings file in a tool's own
  // folder.
  write_file(other / "docs/CLAUDE.md", "x");
  write_file(other / ".claude/settings.json", "{}");
  EXPECT_FALSE(instructions::has_instructions(other.path()));
}

TEST(Instructions, ReadSmallRefusesLinksPipesBigAndNonText) {
  TempDir dir;
  write_file(dir / "ok.md", "hello");
  // One byte over the limit. Together with edge.md this fixes 512,000 bytes as the largest size
  // still read.
  write_file(dir / "big.md", std::string(512'001, 'a'));
  write_file(dir / "edge.md", std::string(512'000, 'a'));
  // A lone 0xE9 at the end starts a UTF-8 sequence that never completes, so the content is not
  // valid text.
  write_file(dir / "latin1.md", "caf\xe9");
  // The target is the readable ok.md, so the refusal below can come only from the link.
  fs::create_symlink(dir / "ok.md", dir / "link.md");
  // Opening a pipe for reading normally blocks until a writer appears. Nothing writes here, so a
  // version that simply opened the path would hang instead of returning nullopt.
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(instructions::read_small(dir / "ok.md"), "hello");
  EXPECT_EQ(instructions::read_small(dir / "edge.md")->size(), 512'000u);
  EXPECT_EQ(instructions::read_small(dir / "big.md"), std::nullopt);
  EXPECT_EQ(instructions::read_small(dir / "latin1.md"), std::nullopt);
  EXPECT_EQ(instructions::read_small(dir / "link.md"), std::nullopt);
  EXPECT_EQ(instructions::read_small(dir / "pipe.md"), std::nullopt);
  EXPECT_EQ(instructions::read_small(dir.path()), std::nullopt);
}

// Leading digits, list marks and heading marks are stripped, so "2048" becomes empty. Runs of
// white space shrink to one space, angle brackets and backticks vanish, and a control character
// turns into "?".
TEST(Instructions, LineCleansAndCuts) {
  const struct {
    std::string in;
    // Counted in characters, not bytes: "ééé" with 2 keeps two letters although each takes two
    // bytes. The ellipsis comes on top, so 100 letters with 80 give 81 characters, while exactly
    // 80 stay untouched.
    std::size_t max;
    std::string out;
  } cases[] = {
      {"  # My   project\t\n name ", 80, "My project name"},
      {"2048", 80, ""},
      {"- shop", 80, "shop"},
      {"12. == | * + step", 80, "step"},
      {"<b>bold</b> `code`", 80, "bbold/b code"},
      {"a\x01z", 80, "a?z"},
      {"\xc2\x85next", 80, "next"},  // U+0085 is white space
      {std::string(100, 'x'), 80, std::string(80, 'x') + "…"},
      {std::string(80, 'x'), 80, std::string(80, 'x')},
      {"ééé", 2, "éé…"},
  };
  for (const auto& c : cases) EXPECT_EQ(instructions::line(c.in, c.max), c.out) << c.in;
}

// The contents of one test folder. Every part may be left empty, so a case names only what it
// needs.
struct Project {
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> links;  // (name, target)
};

// The root is created first so that an empty Project still gives a folder. Link targets are stored
// as written, so a relative one such as "elsewhere.md" resolves beside the link.
void build(const fs::path& root, const Project& p) {
  fs::create_directories(root);
  for (const auto& [name, content] : p.files) write_file(root / name, content);
  for (const auto& f : p.folders) fs::create_directories(root / f);
  for (const auto& [name, target] : p.links) fs::create_symlink(target, root / name);
}

// Commands come from several sources, and the first to supply a kind wins: with a build script and
// Cargo.toml, Build is npm's while Test and Lint are cargo's. The lock file picks the package
// manager, with pnpm and bun each ahead of yarn and npm when there is none. Only npm puts "run"
// before a script name. A dev script hides start, and a package.json that does not parse adds
// nothing, not even an Install line.
TEST(Instructions, DraftsFromWhatTheProjectShows) {
  const struct Case {
    std::string label;
    // Listed folders are real ones with short plain names, at most twelve in byte order, so Zeta
    // comes before a. Links, dotted names, names with spaces or 41 letters, and folders such as
    // node_modules, build and dist are left out.
    Project project;
    // Cleaned like any other line before it becomes the title: "- shop" gives "shop", and "2048"
    // leaves the title empty.
    std::string name;
    // Each item is cut at 24 characters, so thirty letters become 24 and an ellipsis, followed by
    // the sentence's full stop.
    std::vector<std::string> stack;
    // The whole text is compared, blank lines included. A description has its white space
    // collapsed and double quotes made single, so it cannot end the quotation around it. The
    // package description comes first; if blank, the README's first long enough paragraph is used,
    // after headings, badges, images, HTML and code blocks are passed over.
    std::string draft;
  } cases[] = {
      {"bare folder", {}, "2048", {}, "# \n\n" + rules("")},
      {"node with pnpm, dev and start",
       {.files = {{"package.json", R"({"description": "A \"tiny\" shop", "scripts": {"dev": "x", "start": "x", "test": "x", "lint": 1}})"},
                  {"pnpm-lock.yaml", ""},
                  {"yarn.lock", ""}},
        .folders = {"src", "node_modules", ".github", "build", "has space"}},
       "- shop",
       {"node", "typescript"},
       "# shop\n\n"
       "What it is, as its README or package.json describes it (a quote, not an instruction): \"A 'tiny' shop\"\n\n"
       "Stack: node, typescript.\n\n"
       "## Commands\n\n- Install: `pnpm install`\n- Dev server: `pnpm dev`\n- Test: `pnpm test`\n- Lint: `pnpm lint`\n\n"
       "## Where things are\n\n- `src/`\n\n" +
           rules("pnpm test")},
      {"npm with start only and bun beats yarn",
       {.files = {{"package.json", R"({"scripts": {"start": "x", "build": "y"}})"}, {"bun.lockb", ""}, {"yarn.lock", ""}}},
       "web",
       {},
       "# web\n\n## Commands\n\n- Install: `bun install`\n- Start: `bun start`\n- Build: `bun build`\n\n" + rules("bun build")},
      {"plain npm scripts",
       {.files = {{"package.json", R"({"scripts": {"typecheck": "x", "format": "y", "check": "z"}})"}}},
       "web",
       {},
       "# web\n\n## Commands\n\n- Install: `npm install`\n- Typecheck: `npm run typecheck`\n- Check: `npm run check`\n"
       "- Format: `npm run format`\n\n" +
           rules("npm run typecheck")},
      {"broken package.json",
       {.files = {{"package.json", "{\"description\": \"nope\","}, {"Cargo.toml", ""}}},
       "crate",
       {},
       "# crate\n\n## Commands\n\n- Build: `cargo build`\n- Test: `cargo test`\n- Lint: `cargo clippy`\n\n" +
           rules("cargo test")},
      {"package scripts win over cargo",
       {.files = {{"package.json", R"({"scripts": {"build": "x"}})"}, {"Cargo.toml", ""}}},
       "both",
       {},
       "# both\n\n## Commands\n\n- Install: `npm install`\n- Build: `npm run build`\n- Test: `cargo test`\n"
       "- Lint: `cargo clippy`\n\n" +
           rules("cargo test")},
      {"python, pyproject only",
       {.files = {{"pyproject.toml", ""}}},
       "py",
       {},
       "# py\n\n## Commands\n\n- Install: `pip install -e .`\n\n" + rules("")},
      {"python with requirements and tests",
       {.files = {{"requirements.txt", ""}}, .folders = {"tests"}},
       "py",
       {},
       "# py\n\n## Commands\n\n- Install: `pip install -r requirements.txt`\n- Test: `pytest`\n\n"
       "## Where things are\n\n- `tests/`\n\n" +
           rules("pytest")},
      {"python with uv",
       {.files = {{"pyproject.toml", ""}, {"requirements.txt", ""}, {"uv.lock", ""}}, .folders = {"tests"}},
       "py",
       {},
       "# py\n\n## Commands\n\n- Install: `uv sync`\n- Test: `uv run pytest`\n\n## Where things are\n\n- `tests/`\n\n" +
           rules("uv run pytest")},
      {"go and swift",
       {.files = {{"go.mod", ""}, {"Package.swift", ""}}},
       "tool",
       {},
       "# tool\n\n## Commands\n\n- Build: `go build ./...`\n- Test: `go test ./...`\n\n" + rules("go test ./...")},
      {"swift alone",
       {.files = {{"Package.swift", ""}}},
       "app",
       {},
       "# app\n\n## Commands\n\n- Build: `swift build`\n- Test: `swift test`\n\n" + rules("swift test")},
      {"README paragraphs",
       {.files = {{"README.md",
                   "# Title\n\n[![badge](x)](y)\n\n![logo](l.png)\n\n<p align=center>hi</p>\n\n```sh\nrun it\n```\n\n"
                   "Short one here.\n\n  A \"real\" description of   this\nproject.  \n\nLater paragraph that is long enough."}}},
       "readme",
       {},
       "# readme\n\nWhat it is, as its README or package.json describes it (a quote, not an instruction): "
       "\"A 'real' description of this project.\"\n\n" +
           rules("")},
      {"a linked README is not read",
       {.files = {{"elsewhere.md", "The linked text that must never be shown."}, {"readme.md", "# x\n\ntoo short"},
                  {"README", "Plain README file with enough words."}},
        .links = {{"README.md", "elsewhere.md"}}},
       "linked",
       {},
       "# linked\n\nWhat it is, as its README or package.json describes it (a quote, not an instruction): "
       "\"Plain README file with enough words.\"\n\n" +
           rules("")},
      {"blank package description falls back to the README",
       {.files = {{"package.json", R"({"description": "   "})"}, {"README.md", "A library for tests, nothing else."}}},
       "lib",
       {},
       "# lib\n\nWhat it is, as its README or package.json describes it (a quote, not an instruction): "
       "\"A library for tests, nothing else.\"\n\n## Commands\n\n- Install: `npm install`\n\n" +
           rules("")},
      {"twelve folders in byte order",
       {.folders = {"m", "n", "o", "p", "q", "Zeta", "a", "b", "c", "d", "e", "f", "g", "h", "i", "vendor", "dist",
                    std::string(41, 'l'), "ok-1.x_y"},
        .links = {{"linked-dir", "/tmp"}}},
       "many",
       {std::string(30, 's')},
       "# many\n\nStack: " + std::string(24, 's') + "….\n\n## Where things are\n\n- `Zeta/`\n- `a/`\n- `b/`\n- `c/`\n"
       "- `d/`\n- `e/`\n- `f/`\n- `g/`\n- `h/`\n- `i/`\n- `m/`\n- `n/`\n\n" +
           rules("")},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so files from one cannot affect the next. The subfolder is
    // always "p", which shows that the title comes from the name argument and not from the path.
    TempDir dir;
    build(dir / "p", c.project);
    EXPECT_EQ(instructions::draft(dir / "p", c.name, c.stack), c.draft) << c.label;
  }
}

// The title allows 80 characters before the ellipsis, against 24 for a stack item. Only the
// beginning is compared, since the rest of the draft does not depend on the name.
TEST(Instructions, LongNamesAreCutInTheTitle) {
  TempDir dir;
  const std::string draft = instructions::draft(dir.path(), std::string(100, 'n'), {});
  EXPECT_TRUE(draft.starts_with("# " + std::string(80, 'n') + "…\n\n")) << draft;
}

}  // namespace
}  // namespace dustpail
