// Pending previews: one per kind, 600 seconds of the monotonic clock, one take per token, the
// kind check of the runs, and the busy flag.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/services/doubles.h"
#include "app/state/app_state.h"

namespace dustpail::app {
namespace {

using namespace std::chrono_literals;

// One action of every kind, in kind order.
std::vector<Action> one_of_each() {
  return {CleanAction{}, StopAction{},      UndoAction{.run = "r1"}, CachesAction{},     PackImportAction{},
          RulesAction{}, BackupAction{},    TrashAction{},           InstructionsAction{}, AgentUndoAction{}};
}

// What the run of each kind says to a token of another kind.
const char* const kRefusals[] = {
    "That preview isn't for a clean. Open it again.",
    "That token isn't for stopping.",
    "That preview isn't for an undo. Open it again.",
    "That preview isn't for clearing caches. Open it again.",
    "That token isn't for a pack.",
    "That token isn't for house rules.",
    "That preview isn't for a backup. Open it again.",
    "That preview isn't for moving agent data. Open it again.",
    "That preview isn't for instructions. Open it again.",
    "That preview isn't for undo. Open it again.",
};

// take_as for the kind with this index.
template <std::size_t I>
Outcome<void> take_one(AppState& state, const std::string& token) {
  auto taken = state.take_as<std::variant_alternative_t<I, Action>>(token);
  if (!taken) return fail(taken.error());
  return {};
}
template <std::size_t... I>
Outcome<void> take_kind(AppState& state, std::size_t kind, const std::string& token, std::index_sequence<I...>) {
  Outcome<void> out = fail("no such kind");
  ((kind == I ? (void)(out = take_one<I>(state, token)) : void()), ...);
  return out;
}
Outcome<void> take_kind(AppState& state, std::size_t kind, const std::string& token) {
  return take_kind(state, kind, token, std::make_index_sequence<std::variant_size_v<Action>>{});
}

TEST(Tokens, ATokenIs32LowerCaseHexDigitsAndFresh) {
  TestClock clock;
  AppState state(clock);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = state.remember(CleanAction{});
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    EXPECT_TRUE(seen.insert(*token).second);
  }
}

TEST(Tokens, ANewPreviewReplacesTheOldOneOfItsKindOnly) {
  TestClock clock;
  AppState state(clock);
  const auto first = state.remember(CleanAction{}).value();
  const auto stop = state.remember(StopAction{}).value();
  const auto second = state.remember(CleanAction{}).value();
  EXPECT_EQ(state.take(first).error(), Refusal(RefusalKind::used_token, std::string(kUsedSentence)));
  EXPECT_TRUE(state.take_as<CleanAction>(second));
  EXPECT_TRUE(state.take_as<StopAction>(stop));
  // A token is good for one take.
  EXPECT_EQ(state.take(second).error(), Refusal(RefusalKind::used_token, std::string(kUsedSentence)));
  EXPECT_EQ(state.take("").error(), Refusal(RefusalKind::used_token, std::string(kUsedSentence)));
}

TEST(Tokens, APreviewExpiresAfter600SecondsOfTheClock) {
  TestClock clock;
  AppState state(clock);
  const auto young = state.remember(CleanAction{}).value();
  clock.advance(599s);
  EXPECT_TRUE(state.take(young));

  const auto old = state.remember(CleanAction{}).value();
  clock.advance(600s);
  EXPECT_EQ(state.take(old).error(), Refusal(RefusalKind::stale_token, std::string(kExpiredSentence)));
  EXPECT_EQ(state.take(old).error(), Refusal(RefusalKind::used_token, std::string(kUsedSentence)));

  // An expired entry nobody takes goes with the next preview of any kind.
  const auto forgotten = state.remember(UndoAction{}).value();
  clock.advance(601s);
  EXPECT_EQ(state.pending_count(), 1u);
  const auto other = state.remember(StopAction{}).value();
  EXPECT_EQ(state.pending_count(), 1u);
  EXPECT_EQ(state.take(forgotten).error(), Refusal(RefusalKind::used_token, std::string(kUsedSentence)));
  EXPECT_TRUE(state.take(other));
}

TEST(Tokens, ATokenOfAnotherKindIsConsumedAndRefused) {
  TestClock clock;
  const auto all = one_of_each();
  for (std::size_t stored = 0; stored < all.size(); ++stored) {
    for (std::size_t run = 0; run < all.size(); ++run) {
      AppState state(clock);
      const auto token = state.remember(all[stored]).value();
      const auto taken = take_kind(state, run, token);
      if (run == stored) {
        EXPECT_TRUE(taken) << stored;
      } else {
        EXPECT_EQ(taken.error(), Refusal(std::string(kRefusals[run]))) << stored << " taken by " << run;
      }
      EXPECT_EQ(state.pending_count(), 0u);
      EXPECT_EQ(state.take(token).error(), Refusal(RefusalKind::used_token, std::string(kUsedSentence)));
    }
  }
}

TEST(Tokens, TheTakenActionIsTheStoredOne) {
  TestClock clock;
  AppState state(clock);
  const auto token = state.remember(UndoAction{.run = "2024-01-01T00-00-00", .steps = {}}).value();
  auto undo = state.take_as<UndoAction>(token);
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->run, "2024-01-01T00-00-00");
}

// A run as the run commands do it: the busy flag first, then the token.
Outcome<BusyHold> start_run(AppState& state, const std::string& token) {
  auto busy = state.try_busy();
  if (!busy) return fail(busy.error());
  auto action = state.take_as<CleanAction>(token);
  if (!action) return fail(action.error());
  return std::move(*busy);
}

TEST(Tokens, ABusyRefusalLeavesTheTokenUsable) {
  TestClock clock;
  AppState state(clock);
  const auto token = state.remember(CleanAction{}).value();
  auto job = state.try_busy();
  ASSERT_TRUE(job);
  EXPECT_EQ(start_run(state, token).error(), Refusal(RefusalKind::busy, std::string(kBusySentence)));
  EXPECT_EQ(state.pending_count(), 1u);
  job->release();
  EXPECT_FALSE(state.busy());
  auto run = start_run(state, token);
  ASSERT_TRUE(run);
  EXPECT_TRUE(state.busy());
  // The job thread takes the flag along and clears it when it ends.
  std::thread([hold = std::move(*run)]() mutable { hold.release(); }).join();
  EXPECT_FALSE(state.busy());
  // A refused token after the flag was taken leaves the flag free again.
  EXPECT_EQ(start_run(state, token).error(), Refusal(RefusalKind::used_token, std::string(kUsedSentence)));
  EXPECT_FALSE(state.busy());
}

// A run refused because another process holds the state lock puts its action back: the token
// works again, but only for the rest of the preview's own life, however often it is retried.
TEST(Tokens, APutBackPreviewKeepsItsDeadline) {
  TestClock clock;
  AppState state(clock);
  const auto token = state.remember(CleanAction{}).value();
  for (int retry = 0; retry < 3; ++retry) {
    clock.advance(150s);
    auto action = state.take_as<CleanAction>(token);
    ASSERT_TRUE(action) << retry;
    state.put_back(token, std::move(*action));
    EXPECT_EQ(state.pending_count(), 1u);
  }
  clock.advance(149s);
  auto last = state.take_as<CleanAction>(token);
  ASSERT_TRUE(last) << "599 seconds old";
  state.put_back(token, std::move(*last));
  clock.advance(1s);
  EXPECT_EQ(state.take(token).error(), Refusal(RefusalKind::stale_token, std::string(kExpiredSentence)));
  // A newer preview of its kind wins over a put-back one.
  const auto older = state.remember(CleanAction{}).value();
  auto taken = state.take_as<CleanAction>(older);
  ASSERT_TRUE(taken);
  const auto newer = state.remember(CleanAction{}).value();
  state.put_back(older, std::move(*taken));
  EXPECT_EQ(state.take(older).error(), Refusal(RefusalKind::used_token, std::string(kUsedSentence)));
  EXPECT_TRUE(state.take(newer));
}

TEST(Tokens, TwoRunsRacingForOneTokenGetOneAction) {
  TestClock clock;
  AppState state(clock);
  for (int round = 0; round < 20; ++round) {
    const auto token = state.remember(CleanAction{}).value();
    std::atomic<int> won{0}, lost{0};
    std::vector<std::thread> runs;
    for (int i = 0; i < 4; ++i) {
      runs.emplace_back([&] {
        if (state.take(token)) {
          ++won;
        } else {
          ++lost;
        }
      });
    }
    for (auto& t : runs) t.join();
    EXPECT_EQ(won, 1);
    EXPECT_EQ(lost, 3);
  }
}

}  // namespace
}  // namespace dustpail::app
