// Tool caches: the fixed table of the caches the program can clear for the whole machine, each
// cleared by the tool that owns it, never by deleting its folder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dustpail::caches {

// The extra check a cache needs before its tool runs.
enum class Kind : std::uint8_t {
  Plain = 0,       // none
  Yarn = 1,        // yarn must be version 1 and not run through Corepack
  XcodeTools = 2,  // Xcode's command-line developer tools must be installed
  Docker = 3,      // Docker must be set up with a safe local socket and answer
  Simulators = 4,  // there must be unavailable simulators to delete
};

// One row of the table.
struct Cache {
  std::string_view id;
  std::string_view label;    // shown to the user
  std::string_view program;  // bare tool name
  std::span<const std::span<const std::string_view>> commands;  // each run as one command, in order
  std::string_view note;     // what is kept; "{machine}" stands for the platform's word (see `note_text`)
  std::chrono::seconds timeout;  // of each command
  Kind kind;
};

// The caches, in their fixed order: the package managers', old simulators, Docker's, then Go's
// build and module caches.
extern const std::array<Cache, 11> CACHES;

// The row with that id, or nothing.
const Cache* find(std::string_view id);

// The row's note as the user reads it, with the machine's word in place.
std::string note_text(const Cache& row);

// The command line(s) that clear the cache with that id, as shown to the user: each command as
// its program and words joined by single spaces, several joined by " && ", and for simulators
// the suffix " <old simulators>". Nothing for an id not in the table. Only builds text.
std::optional<std::string> command_text(std::string_view id);

}  // namespace dustpail::caches
