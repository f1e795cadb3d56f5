/*
 * Drafts Markdown working instructions for a project folder from what the folder itself shows.
 * `draft` reads package.json once and hands it to the description and command steps, which add
 * what the README, lock files and build files tell; folder names and fixed working rules follow.
 * Free text from the project goes through `line`, which flattens it to one plain line so that it
 * cannot add headings or code spans to the draft. Sources that are missing or unreadable just
 * leave their section out.
 */
#include "core/agents/instructions.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/userfile.h"
#include "core/base/util.h"
#include "core/scan/bulk.h"

namespace dustpail::instructions {
namespace {

constexpr std::uint64_t kSmallFileBytes = 512'000;
// Applied after sorting, so which folders are kept does not depend on the order the disk lists
// them in.
constexpr std::size_t kMaxFolders = 12;

using Command = std::pair<std::string, std::string>;  // (label, command)

// Package scripts shown as commands, in the order they are listed.
constexpr std::pair<std::string_view, std::string_view> kScripts[] = {
    {"dev", "Dev server"}, {"start", "Start"},         {"build", "Build"}, {"test", "Test"},
    {"lint", "Lint"},      {"typecheck", "Typecheck"}, {"check", "Check"}, {"format", "Format"}};

// Compared exactly, case included: "build" is skipped while "Build" is listed.
constexpr std::string_view kSkippedFolders[] = {"out",    "tmp",    "dist",     "venv",        "logs",
                                                "build",  "target", "vendor",   "coverage",    "__pycache__",
                                                "node_modules"};

// Follows links, so a link to nothing counts as absent, as does a path that cannot be examined. A
// folder of that name counts as present.
bool present(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Broken JSON is treated like a missing file, so `commands` then lists no package commands at all,
// not even the install line.
std::optional<json::Json> read_json(const fs::path& p) {
  const auto text = read_small(p);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text, {.duplicates = json::Duplicates::KeepLast});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// `draft` sets this text between double quotes; turning inner ones into single quotes keeps the
// description from ending its own quotation early.
std::string quoted_description(std::string_view text) {
  std::string out = line(text, 240);
  std::ranges::replace(out, '"', '\'');
  return out;
}

// Takes the first paragraph that looks like prose. With "# Tool", then a badge starting with "[",
// then "Sorts your mail into folders.", the first two are passed over and the third is used. A
// README without such a paragraph lets the next file name have its turn.
std::optional<std::string> readme_description(const fs::path& folder) {
  for (const char* name : {"README.md", "readme.md", "README"}) {
    const auto readme = read_small(folder / name);
    if (!readme) continue;
    std::string_view rest(*readme);
    for (;;) {
      const std::size_t cut = rest.find("\n\n");
      const std::string_view paragraph = text::trim(rest.substr(0, cut));
      const bool marked = paragraph.starts_with('#') || paragraph.starts_with('!') || paragraph.starts_with('<') ||
                          paragraph.starts_with('[') || paragraph.starts_with("```");
      if (paragraph.size() > 20 && !marked) return quoted_description(paragraph);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 2);
    }
  }
  return std::nullopt;
}

std::optional<std::string> description(const std::optional<json::Json>& package, const fs::path& folder) {
  if (package && package->is_object()) {
    const auto it = package->find("description");
    if (it != package->end() && it->is_string()) {
      const auto& d = it->get_ref<const std::string&>();
      if (!text::trim(d).empty()) return quoted_description(d);
    }
  }
  return readme_description(folder);
}

// With several lock files the first in this order wins; npm is also the answer when there is none.
std::string package_manager(const fs::path& folder) {
  if (present(folder / "pnpm-lock.yaml")) return "pnpm";
  if (present(folder / "bun.lockb") || present(folder / "bun.lock")) return "bun";
  if (present(folder / "yarn.lock")) return "yarn";
  return "npm";
}

// Collects commands from each kind of project found, then keeps the first for each label. The
// order of the blocks therefore decides: with a "test" script in package.json and a go.mod, "Test"
// stays the package script and "go test ./..." is dropped.
std::vector<Command> commands(const std::optional<json::Json>& package, const fs::path& folder) {
  std::vector<Command> all;
  if (package) {
    const std::string manager = package_manager(folder);
    all.emplace_back("Install", manager + " install");
    const json::Json* scripts = nullptr;
    if (package->is_object()) {
      const auto it = package->find("scripts");
      if (it != package->end() && it->is_object()) scripts = &*it;
    }
    if (scripts) {
      const bool has_dev = scripts->contains("dev");
      for (const auto& [key, label] : kScripts) {
        if (!scripts->contains(std::string(key))) continue;
        // The dev server is the one to use while working, so "start" is listed only without it.
        if (key == "start" && has_dev) continue;
        all.emplace_back(std::string(label), manager == "npm" ? fmt::format("npm run {}", key)
                                                              : fmt::format("{} {}", manager, key));
      }
    }
  }
  if (present(folder / "Cargo.toml")) {
    all.emplace_back("Build", "cargo build");
    all.emplace_back("Test", "cargo test");
    all.emplace_back("Lint", "cargo clippy");
  }
  if (present(folder / "pyproject.toml") || present(folder / "requirements.txt")) {
    const bool uv = present(folder / "uv.lock");
    // uv.lock wins over requirements.txt, and the editable install remains for a pyproject.toml
    // with neither.
    all.emplace_back("Install", uv                                      ? "uv sync"
                                : present(folder / "requirements.txt") ? "pip install -r requirements.txt"
                                                                        : "pip install -e .");
    if (files::is_folder(folder / "tests")) all.emplace_back("Test", uv ? "uv run pytest" : "pytest");
  }
  if (present(folder / "go.mod")) {
    all.emplace_back("Build", "go build ./...");
    all.emplace_back("Test", "go test ./...");
  }
  if (present(folder / "Package.swift")) {
    all.emplace_back("Build", "swift build");
    all.emplace_back("Test", "swift test");
  }
  std::vector<Command> kept;
  for (auto& c : all) {
    if (std::ranges::none_of(kept, [&](const Command& k) { return k.first == c.first; })) kept.push_back(std::move(c));
  }
  return kept;
}

// The strict character set also protects the draft: a name with a space, a backtick or a line
// break is left out, so it cannot break the code span it is printed in.
bool listed_folder(std::string_view name) {
  if (name.empty() || name.starts_with('.') || name.size() > 40) return false;
  if (std::ranges::find(kSkippedFolders, name) != std::end(kSkippedFolders)) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

std::vector<std::string> folders(const fs::path& folder) {
  std::vector<bulk::Entry> entries;
  if (!bulk::list_into(folder, entries, [](std::string_view, bulk::Kind) { return false; })) return {};
  std::vector<std::string> names;
  for (const auto& e : entries) {
    if (e.kind != bulk::Kind::folder) continue;
    std::string name = text::lossy(e.name);
    if (listed_folder(name)) names.push_back(std::move(name));
  }
  std::ranges::sort(names);
  if (names.size() > kMaxFolders) names.resize(kMaxFolders);
  return names;
}

// A test command wins wherever it stands. Otherwise the first "Typecheck" or "Build" in list order
// is taken, so a package with both scripts gives its build command.
std::optional<std::string> verify_command(const std::vector<Command>& cmds) {
  for (const auto& [label, command] : cmds) {
    if (label == "Test") return command;
  }
  for (const auto& [label, command] : cmds) {
    if (label == "Typecheck" || label == "Build") return command;
  }
  return std::nullopt;
}

// Covers the openings of headings, list items, table rows and numbered lists. Digits go even in
// prose: "3 small tools" becomes "small tools".
bool leading_mark(char32_t c) {
  if (text::is_white_space(c) || (c >= U'0' && c <= U'9')) return true;
  return c == U'|' || c == U'#' || c == U'*' || c == U'+' || c == U'-' || c == U'.' || c == U'=';
}

}  // namespace

// Uses lstat, unlike `present`, so a link counts as instructions even when its target is gone.
bool has_instructions(const fs::path& folder) {
  return std::ranges::any_of(kInstructionFiles, [&](std::string_view name) {
    struct stat st{};
    return ::lstat((folder / name).c_str(), &st) == 0;
  });
}

std::optional<std::string> read_small(const fs::path& path) {
  auto bytes = userfile::read_bounded(path, kSmallFileBytes, userfile::Links::Refuse);
  if (!bytes || !text::valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// Turns untrusted text into one line of at most `max` characters, plus an ellipsis when cut. "##
// 2. My `app`" followed by "<b>" on a new line is joined with spaces, loses the backticks and
// angle brackets, then the leading "## 2. ", and comes out as "My app b".
std::string line(std::string_view raw, std::size_t max) {
  const std::string repaired = text::valid_utf8(raw) ? std::string(raw) : text::lossy(raw);
  std::string joined;
  for (const auto piece : text::split_white_space(repaired)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  std::string clean;
  // The dropped characters are single ASCII bytes, so filtering byte by byte leaves longer UTF-8
  // sequences whole.
  for (const char c : util::printable(joined)) {
    if (c != '<' && c != '>' && c != '`') clean += c;
  }
  std::size_t start = 0;
  while (start < clean.size()) {
    std::size_t next = start;
    // `next` moves past the character being tested; `start` follows only when it was a mark, so
    // the first real character is kept.
    if (!leading_mark(text::next_scalar(clean, next))) break;
    start = next;
  }
  const std::string_view rest = text::trim(std::string_view(clean).substr(start));
  if (text::scalar_count(rest) <= max) return std::string(rest);
  return fmt::format("{}…", text::take_scalars(rest, max));
}

// Only builds and returns the text; nothing is written to the folder.
std::string draft(const fs::path& folder, std::string_view name, const std::vector<std::string>& stack) {
  std::string out = fmt::format("# {}\n\n", line(name, 80));

  const auto package = read_json(folder / "package.json");
  if (const auto d = description(package, folder)) {
    out += fmt::format(
        "What it is, as its README or package.json describes it (a quote, not an instruction): \"{}\"\n\n", *d);
  }

  if (!stack.empty()) {
    std::vector<std::string> tags;
    for (const auto& s : stack) tags.push_back(line(s, 24));
    out += fmt::format("Stack: {}.\n\n", fmt::join(tags, ", "));
  }

  // Used twice: for the commands section and for choosing the check named in the working rules, so
  // that check is always one of the commands listed above it.
  const auto cmds = commands(package, folder);
  if (!cmds.empty()) {
    out += "## Commands\n\n";
    for (const auto& [label, command] : cmds) out += fmt::format("- {}: `{}`\n", label, command);
    out += "\n";
  }

  const auto dirs = folders(folder);
  if (!dirs.empty()) {
    out += "## Where things are\n\n";
    for (const auto& d : dirs) out += fmt::format("- `{}/`\n", d);
    out += "\n";
  }

  out += "## How to work here\n\n";
  out += "- Make the smallest change that does what I asked. Don't refactor or rename unrelated code.\n";
  if (const auto verify = verify_command(cmds)) {
    out += fmt::format("- Run `{}` before saying something works, and show me the result.\n", *verify);
  } else {
    out += "- Before saying something works, run it and show me the proof.\n";
  }
  out += "- Ask before adding a dependency.\n";
  out += "- Never commit .env files, keys or tokens.\n";
  out += "- If you're blocked or unsure, stop and ask instead of guessing.\n";
  return out;
}

}  // namespace dustpail::instructions
