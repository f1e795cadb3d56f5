// Prompt snippets as files that AI agents read: the house-rules block put into (or replaced
// in) a project's instruction or rules file, and the export of every prompt as a Claude Code
// command file in a folder of its own under the home folder.
//
// Only prompts take part; emoji snippets are left out of both. Files the program replaces or
// removes carry its marker (the block's start and end lines, the "dustpail-snippet:" key of a
// command file), and only marked content is ever replaced or removed. Plain blocking functions
// without shared state, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/agents/snippets.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::snippets {

namespace fs = std::filesystem;

inline constexpr std::string_view kRulesStart = "<!-- dustpail:rules:start -->";
inline constexpr std::string_view kRulesEnd = "<!-- dustpail:rules:end -->";

// The head of a new cursor rules file, put before the block.
inline constexpr std::string_view kCursorFrontmatter =
    "---\ndescription: House rules from DustPail\nalwaysApply: true\n---\n\n";

// Existing rules files larger than this are not touched.
inline constexpr std::uint64_t kRulesFileBytes = 1'000'000;

// ---- House rules ---------------------------------------------------------------------------

// The marked block listing the given snippets' prompts as rules, in the given order.
std::string rules_block(const std::vector<Snippet>& snippets);

// Where the marker stands alone on a line (at the text's start or after a line feed, followed
// by the end, a line feed or a carriage return and line feed), searching from `from`.
std::optional<std::size_t> marker_line(std::string_view text, std::string_view marker, std::size_t from);

// The file text with the block in it: a marked block is replaced in place and the rest kept
// byte for byte; a blank text becomes the block; any other text gets the block after one
// empty line.
std::string apply_rules(std::string_view existing, std::string_view block);

// The library's prompts whose triggers are among `triggers`, in library order.
std::vector<Snippet> chosen_prompts(const Library& library, const std::vector<std::string>& triggers);

// The file a rules target names inside a project ("claude", "agents", "cursor"); nothing for
// any other target.
std::optional<fs::path> rules_target(std::string_view target);

// A project's rules file as it stands: nothing when nothing can be looked at by that name, else
// its text; a file that is not regular or is too big, or is not UTF-8, gives the sentence.
Result<std::optional<std::string>> read_rules_file(const fs::path& file);

// The block as it goes into a file: a cursor rules file that is new or blank gets its head.
std::string block_for(const std::string& block, bool cursor, std::string_view existing);

struct RulesWritten {
  std::string file;  // the file's path inside the project, as text
  bool exists = false;  // the file was there before the write
};

// Puts the block into the project's file for `target`: refuses links below the project,
// makes missing folders, checks the existing file's size and text, adds the cursor head to a
// new or blank cursor file, and replaces the file atomically with its permission bits kept.
Result<RulesWritten> write_rules(const fs::path& project, std::string_view target, const std::string& block);

// ---- Command export ------------------------------------------------------------------------

struct Export {
  std::string folder;
  std::vector<std::string> written;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> skipped;  // (file name, reason)
};

json::Json to_json(const Export& result);

// The folder the commands are written to: HOME/.claude/commands/dustpail.
std::optional<fs::path> export_folder(const Env& env);

// The command file of one prompt (front matter, body and "$ARGUMENTS").
std::string command_file(const Snippet& snippet);

// Writes every prompt of the library as a command file, removes the files it wrote earlier for
// prompts that are gone, and leaves files of other origin alone.
Result<Export> export_claude(const Env& env, const Library& library);

// True when the file at the path is a command file this program wrote (never for a link).
bool ours(const fs::path& path);

}  // namespace dustpail::snippets
