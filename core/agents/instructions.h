// Agents' instruction files of a project: whether a project has one, and the draft of a first
// "CLAUDE.md" built only from what the project itself shows (its name, description, stack,
// commands and top-level folders) followed by fixed working rules.
//
// Nothing here writes; every call reads the project folder afresh. Plain blocking functions
// without shared state, safe on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::instructions {

namespace fs = std::filesystem;

// The files agents read at the top of a project, in the order they are looked for.
inline constexpr std::string_view kInstructionFiles[] = {
    "CLAUDE.md", "CLAUDE.local.md", ".claude/CLAUDE.md", "AGENTS.md", ".cursorrules", ".cursor/rules",
    ".windsurfrules", "GEMINI.md", ".github/copilot-instructions.md"};

// True when any instruction file exists in the folder (a file, a folder or a link, even a
// dangling one).
bool has_instructions(const fs::path& folder);

// A small text file: a regular file of at most 512,000 bytes, not reached through a final link,
// holding valid UTF-8. Never waits on a named pipe or device. Nothing otherwise.
std::optional<std::string> read_small(const fs::path& path);

// Free text as one clean line: white space runs become one space, control characters "?",
// "<", ">" and backquotes removed, leading heading marks, bullets and list numbers removed, cut
// to `max` characters with "…" appended when longer.
std::string line(std::string_view text, std::size_t max);

// The draft of a first instructions file for the project folder, its name and its stack tags.
std::string draft(const fs::path& folder, std::string_view name, const std::vector<std::string>& stack);

}  // namespace dustpail::instructions
