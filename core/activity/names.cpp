/*
 * Builds short display text from raw values: a model id is split at hyphens and its pieces put
 * together again, and a count of minutes is rounded to tenths of an hour or whole hours. An id
 * that fits neither known form comes back as it was.
 */
#include "core/activity/names.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace dustpail::aiweek {
namespace {

// Empty pieces are kept: "a--b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> split_hyphens(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dash = s.find('-');
    parts.push_back(s.substr(0, dash));
    if (dash == std::string_view::npos) return parts;
    s.remove_prefix(dash + 1);
  }
}

// An empty text passes too, so claude_name tests for emptiness before it takes a part as a
// version.
bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "claude-…": the family and its version numbers, in any order, with release dates dropped.
std::string claude_name(std::string_view id, std::string_view rest) {
  std::vector<std::string_view> parts;
  for (const auto part : split_hyphens(rest)) {
    if (part.size() == 8 && all_digits(part)) continue;
    parts.push_back(part);
  }
  std::string_view family;
  std::vector<std::string_view> versions;
  for (const auto part : parts) {
    if (family.empty() && (part == "sonnet" || part == "haiku" || part == "opus")) family = part;
    if (!part.empty() && all_digits(part)) versions.push_back(part);
  }
  // Exactly one part may be something other than a number, and it must be the family. "opus-4-x"
  // has three parts but one version, so the id is returned whole.
  if (family.empty() || versions.empty() || parts.size() != versions.size() + 1) return std::string(id);
  std::string name(family);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  name += ' ';
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i > 0) name += '.';
    name += versions[i];
  }
  return name;
}

// "gpt-…": the version, then each following word with a lower-case first letter raised.
std::string gpt_name(std::string_view rest) {
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return fmt::format("GPT-{}", rest);
  std::string name = fmt::format("GPT-{} ", rest.substr(0, dash));
  bool first = true;
  for (const auto word : split_hyphens(rest.substr(dash + 1))) {
    if (!first) name += ' ';
    first = false;
    std::string w(word);
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    name += w;
  }
  return name;
}

}  // namespace

std::string friendly_model(std::string_view id) {
  if (id.starts_with("claude-")) return claude_name(id, id.substr(7));
  if (id.starts_with("gpt-")) return gpt_name(id.substr(4));
  return std::string(id);
}

std::string duration_label(std::uint32_t minutes) {
  if (minutes < 60) return fmt::format("{} min", minutes);
  if (minutes >= 600) return fmt::format("{} h", static_cast<std::uint64_t>(std::round(minutes / 60.0)));
  // Six minutes are a tenth of an hour: 95 gives 16 tenths, "1.6 h", while 118 gives 20 tenths and
  // takes the whole-hour form, "2 h".
  const double tenths = std::round(minutes / 6.0);
  const double hours = tenths / 10.0;
  if (static_cast<std::uint64_t>(tenths) % 10 != 0) return fmt::format("{:.1f} h", hours);
  return fmt::format("{} h", static_cast<std::uint64_t>(tenths) / 10);
}

}  // namespace dustpail::aiweek
