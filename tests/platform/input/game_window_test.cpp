// The game window stand-in itself: it holds the focus and hears what the user's keyboard sends.
#include "game_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vortiq::testing {
namespace {

TEST(GameWindow, LogsEveryKeyEventItReceivesInOrderWithServerTimes) {
  GameWindow game;
  ASSERT_EQ(std::system("xdotool key --delay 20 a ctrl+b"), 0);
  const auto seen = game.keys_until_quiet();
  EXPECT_EQ(
      seen,
      (std::vector<GameKeyEvent>{
          {true, "a"}, {false, "a"}, {true, "Control_L"}, {true, "b"}, {false, "Control_L"}, {false, "b"}}));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].time, seen[i].time);
}

}  // namespace
}  // namespace vortiq::testing
