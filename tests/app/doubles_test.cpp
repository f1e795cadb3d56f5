// The scripted confirmation the harness drives: queued answers, held ones, and "no" for an
// unanswered one.
#include <gtest/gtest.h>

#include <future>

#include "app/services/doubles.h"

namespace dustpail::app {
namespace {

using Answer = ScriptedConfirmer::Answer;

// Checks that confirm takes one queued answer for each question and records the question in asked.
// A hold keeps confirm waiting until release decides it, so that test asks from other threads. A
// release may also come first, and is then kept for the question.
TEST(ScriptedConfirmer, AnswersInQueueOrderAndNoWhenNothingIsQueued) {
  ScriptedConfirmer c;
  c.queue(Answer::yes);
  c.queue(Answer::no);
  EXPECT_TRUE(c.confirm("Free 1 GB?", "m", "Free 1 GB"));
  EXPECT_FALSE(c.confirm("t2", "m2", "b2"));
  EXPECT_FALSE(c.confirm("t3", "m3", "b3"));
  const auto asked = c.asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].title, "Free 1 GB?");
  EXPECT_EQ(asked[0].button, "Free 1 GB");
  EXPECT_EQ(asked[2].message, "m3");
}

TEST(ScriptedConfirmer, AHeldAnswerWaitsForItsRelease) {
  ScriptedConfirmer c;
  c.queue(Answer::hold);
  c.queue(Answer::hold);
  auto first = std::async(std::launch::async, [&] { return c.confirm("a", "", "A"); });
  // Waiting here before the second question fixes the order, so true goes to "a" and false to "b".
  c.wait_held(1);
  auto second = std::async(std::launch::async, [&] { return c.confirm("b", "", "B"); });
  c.wait_held(2);
  EXPECT_TRUE(c.release(true));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(c.release(false));
  EXPECT_FALSE(second.get());
  EXPECT_FALSE(c.release(true));
}

TEST(ScriptedConfirmer, AReleaseBeforeTheQuestionDecidesItAhead) {
  ScriptedConfirmer c;
  c.queue(Answer::hold);
  EXPECT_TRUE(c.release(true));
  EXPECT_TRUE(c.confirm("a", "", "A"));
  c.queue(Answer::hold);
  // A hold that is let go this way counts as no.
  c.release_all();
  EXPECT_FALSE(c.confirm("b", "", "B"));
}

}  // namespace
}  // namespace dustpail::app
