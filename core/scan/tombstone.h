// Tombstones for dead projects: a cause of death guessed from the last commit subjects and the
// project's history, a one-line epitaph and the lifespan in days.
//
// Pure functions over their arguments: no files, no tools, no failure. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/model.h"
#include "core/base/time.h"
#include "core/scan/git.h"

namespace dustpail::tombstone {

// What the scan knows about one dead project.
struct Facts {
  std::optional<std::string> successor;  // name of a project born within days after this one went quiet
  std::string name;
  std::string path;
  std::vector<git::Commit> commits;  // newest first, at most 30
  time::Timestamp last_activity_at{};
  std::uint32_t commit_count = 0;
  std::optional<time::Timestamp> born_at;
  bool git = false;
};

// Causes by number, with the name the tombstone carries.
enum Cause : unsigned {
  kDiedAtBirth = 0,
  kAuth = 1,
  kPayments = 2,
  kDeployHell = 3,
  kMidSentence = 4,
  kShinierIdea = 5,
  kScopeCreep = 6,
  kAgentGaveUp = 7,
  kNaturalCauses = 8,
};
std::string_view cause_name(unsigned cause);

// Word lists searched in commit subjects.
extern const std::vector<std::string_view> kAuthWords;
extern const std::vector<std::string_view> kPaymentWords;
extern const std::vector<std::string_view> kDeployWords;
extern const std::vector<std::string_view> kLaunchWords;
extern const std::vector<std::string_view> kRevertWords;

// True when the subject mentions one of the words: a word holding a space or "." as a
// substring of the lower-cased subject; a word of 5 or more bytes as a prefix of one of its
// alphanumeric tokens; a shorter word only as a whole token.
bool mentions(std::string_view subject, std::span<const std::string_view> words);

// Lifespan in whole days from birth to last activity; 0 without a birth or when negative.
std::int64_t lifespan_days(const Facts& facts);

// The cause of death, 0 to 8.
unsigned cause(const Facts& facts);

// The cause's name, the epitaph (template chosen by the path's hash) and the lifespan.
model::Tombstone tombstone(const Facts& facts);

}  // namespace dustpail::tombstone
