// Running development processes: their names as the program shows them, the app or agent
// that started them, and their command lines with credentials masked.
//
// The functions here are pure (program_of also asks the file system whether paths exist)
// and may be called from any number of threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dustpail::processes {

// ---- Command redaction ---------------------------------------------------------------

// The command line with credentials replaced by "***": values of secret-named options and
// variables, the word after an authorization scheme, user information in URLs, MySQL's
// -pPASSWORD, and words that look like keys or tokens. White space between words becomes
// one space.
std::string redact(std::string_view command);

// A command line as a scanned process keeps it: redacted and cut to its first 300 characters.
std::string stored_command(std::string_view command);

// True when one word looks like a credential by its form alone: a known key or token
// prefix (from 3 bytes on), or at least 32 bytes of [A-Za-z0-9._-] without "/".
bool looks_secret(std::string_view word);

// ---- Names from command lines ----------------------------------------------------------

// A command line read as program, the script a runtime runs, and the remaining arguments.
struct Parsed {
  std::string program;                // last path part of the first word; "" for no words
  std::optional<std::string> script;  // only for runtimes and package runners
  std::vector<std::string> arguments;
};

// Splits a command line. A word beginning with "/" is joined with the words after it (up
// to 8 in all) when the joined text names an existing path, so paths with spaces survive.
Parsed program_of(std::string_view command);

// True for script runtimes and package runners (node, bun, npx, pnpm, uv, python3.12, …).
bool is_runtime(std::string_view program);

// The short name of a process: a known dev server ("next dev", "vite", "django", …), an
// MCP server's script, "headless Chrome", or else the program.
std::string short_name(std::string_view command);

// The label shown beside a process: the script of a runtime whose short name is only the
// runtime itself ("pnpm run dev" shows "dev"), otherwise the short name.
std::string display_name(std::string_view command);

// One row of the process table that the listing reads from ps.
struct TableEntry {
  std::string command;
  std::uint64_t rss_kib = 0;
  std::uint64_t elapsed_secs = 0;
  std::uint32_t ppid = 0;
  std::uint32_t uid = 0;
};

using Table = std::map<std::uint32_t, TableEntry>;

// The AI agent, editor or terminal app among the process's ancestors (at most 40 up), as
// (label, ancestor's process id); nothing when the chain ends first.
std::optional<std::pair<std::string, std::uint32_t>> started_by(std::uint32_t pid, const Table& table);

}  // namespace dustpail::processes
