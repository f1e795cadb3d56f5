// The rules the program's windows keep between events: a window that gave the focus back and
// waits to hide, and the suggestion list's showings that wait for its page to draw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/host/window_states.h"

namespace dustpail::host {
namespace {

using Again = FocusReturn::Again;

TEST(FocusReturn, WhatIsAskedWhileItWaitsToHideWaitsTooTheFocusCoveringAShowing) {
  const struct {
    std::vector<Again> asked;
    Again after;
  } cases[] = {
      {{}, Again::no},
      {{Again::show}, Again::show},
      {{Again::focus}, Again::focus},
      {{Again::show, Again::focus}, Again::focus},
      {{Again::focus, Again::show}, Again::focus},
  };
  for (const auto& c : cases) {
    FocusReturn f;
    f.hiding = 7;
    for (const Again a : c.asked) EXPECT_TRUE(f.wait(a));
    EXPECT_EQ(f.counts_as_shown(), c.after != Again::no);
    EXPECT_EQ(f.take_again(), c.after);
    EXPECT_EQ(f.again, Again::no) << "forgotten once taken";
  }
}

TEST(FocusReturn, AWindowThatDoesntWaitDoesWhatIsAskedAtOnce) {
  FocusReturn f;
  EXPECT_FALSE(f.wait(Again::focus));
  EXPECT_EQ(f.again, Again::no);
  EXPECT_TRUE(f.counts_as_shown());
}

TEST(ListShowing, ItGoesToItsPlaceOnlyWhenThePageDrewForTheShowingThatStillRuns) {
  // Steps: "show" begins a showing, "hide" ends it, "drawn N" is the page's answer for the Nth
  // showing's turn; each answer's expected outcome is whether the list moves to its place.
  struct Step {
    std::string what;
    int showing = 0;
    bool moves = false;
  };
  const std::vector<std::vector<Step>> cases = {
      {{"show"}, {"drawn", 1, true}},
      {{"show"}, {"hide"}, {"drawn", 1, false}},
      {{"show"}, {"hide"}, {"show"}, {"drawn", 1, false}, {"drawn", 2, true}},
      {{"show"}, {"drawn", 1, true}, {"drawn", 1, false}},
  };
  for (const auto& steps : cases) {
    ListShowing list;
    std::vector<unsigned> turns;
    for (const Step& s : steps) {
      if (s.what == "show") {
        turns.push_back(list.begin());
        EXPECT_FALSE(list.moves_now(true)) << "it waits for its page";
      } else if (s.what == "hide") {
        list.end();
        EXPECT_FALSE(list.drawing);
      } else {
        EXPECT_EQ(list.drawn(turns.at(static_cast<std::size_t>(s.showing - 1))), s.moves) << "showing " << s.showing;
      }
    }
  }
}

TEST(ListShowing, AMoveReachesTheWindowAtOnceOnlyWhileItIsShownInItsPlace) {
  ListShowing list;
  EXPECT_FALSE(list.moves_now(false));
  EXPECT_TRUE(list.moves_now(true));
  const unsigned turn = list.begin();
  EXPECT_FALSE(list.moves_now(true));
  ASSERT_TRUE(list.drawn(turn));
  EXPECT_TRUE(list.moves_now(true));
}

}  // namespace
}  // namespace dustpail::host
