/*
 * Checks friendly_model and duration_label against tables of input and wanted text, then runs
 * dpcore to see the same labels come back as a JSON array. A failing table row prints its input,
 * so one run shows each wrong row.
 */
#include <gtest/gtest.h>

#include "core/activity/names.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail::aiweek {
namespace {

// An eight-digit part is dropped as a date, so claude-sonnet-20250514 has no version left and
// comes back whole. Ids that fit no pattern are returned unchanged, and the claude prefix is
// matched by case.
TEST(FriendlyModel, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"claude-sonnet-4-5", "Sonnet 4.5"},
      {"claude-sonnet-4-5-20250929", "Sonnet 4.5"},
      {"claude-3-5-sonnet-20241022", "Sonnet 3.5"},
      {"claude-opus-4-1", "Opus 4.1"},
      {"claude-haiku-4-5", "Haiku 4.5"},
      {"claude-3-opus", "Opus 3"},
      {"claude-3-7-sonnet-latest", "claude-3-7-sonnet-latest"},
      {"claude-sonnet-20250514", "claude-sonnet-20250514"},
      {"claude-instant-1", "claude-instant-1"},
      {"claude-", "claude-"},
      {"claude-opus-4-1234567", "Opus 4.1234567"},      // seven digits: a version
      {"claude-opus-4-123456789", "Opus 4.123456789"},  // nine digits: a version
      {"claude-opus-sonnet-4", "claude-opus-sonnet-4"},  // two family words
      {"claude-opus--4", "claude-opus--4"},              // an empty part is neither
      {"gpt-5", "GPT-5"},
      {"gpt-5-codex", "GPT-5 Codex"},
      {"gpt-5.1-codex-mini", "GPT-5.1 Codex Mini"},
      {"gpt-4o-mini", "GPT-4o Mini"},
      {"gpt-oss-120b", "GPT-oss 120b"},
      {"gpt-", "GPT-"},
      {"gpt-5-", "GPT-5 "},
      {"gpt-5-Codex-2x", "GPT-5 Codex 2x"},
      {"gpt-5--mini", "GPT-5  Mini"},
      {"o3", "o3"},
      {"gpt", "gpt"},
      {"", ""},
      {"Claude-Sonnet-4", "Claude-Sonnet-4"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(friendly_model(id), want) << id;
}

TEST(DurationLabel, Table) {
  // Hours are rounded half up to a tenth and lose a trailing .0: 63 / 60 = 1.05 gives 1.1 h, 597 /
  // 60 = 9.95 gives 10 h. From 600 minutes on they are whole, so 10.5 gives 11 h.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "0 min"},   {45, "45 min"}, {59, "59 min"}, {60, "1 h"},    {63, "1.1 h"},  {65, "1.1 h"},
      {66, "1.1 h"},  {69, "1.2 h"},  {90, "1.5 h"},  {119, "2 h"},   {597, "10 h"},  {599, "10 h"},
      {600, "10 h"},  {630, "11 h"},  {1000, "17 h"}, {4294967295u, "71582788 h"},
  };
  for (const auto& [m, want] : cases) EXPECT_EQ(duration_label(m), want) << m;
}

TEST(NamesDriver, PrintsArrays) {
  const testing::World w;
  EXPECT_EQ(testing::dpcore(w, {"ai-model", "claude-opus-4-1", "o3"}), nlohmann::json::parse(R"(["Opus 4.1","o3"])"));
  EXPECT_EQ(testing::dpcore(w, {"ai-duration", "63", "600"}), nlohmann::json::parse(R"(["1.1 h","10 h"])"));
  std::string err;
  // One above the largest 32-bit count must be refused with a message, not wrapped round to 0.
  EXPECT_EQ(testing::dpcore(w, {"ai-duration", "4294967296"}, 1, &err), nullptr);
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace dustpail::aiweek
