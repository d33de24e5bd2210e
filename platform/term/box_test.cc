/*
 * Compares whole rendered boxes with literal text, which pins padding, edges, title and colour
 * codes to the byte.
 */
#include "platform/term/box.h"

#include <gtest/gtest.h>

namespace platform::term {
namespace {

TEST(Box, RoundWithPadding) {
  BoxStyle style{"Round", 1, 2, ""};
  // "wider" takes 5 columns and the padding 2 on each side, so the edges are 9 long.
  EXPECT_EQ(Box(style, "", "ab\nwider"),
            "╭─────────╮\n"
            "│         │\n"
            "│  ab     │\n"
            "│  wider  │\n"
            "│         │\n"
            "╰─────────╯\n");
}

TEST(Box, SingleWithTitleAndColour) {
  EXPECT_EQ(Box(BoxStyle{}, "T", "x"),
            "┌ T ┐\n"
            "│x  │\n"
            "└───┘\n");
  std::string red = Box(BoxStyle{"", 0, 0, "Red"}, "", "x");
  EXPECT_EQ(red,
            "\x1b[31m┌─┐\x1b[0m\n"
            "\x1b[31m│\x1b[0mx\x1b[31m│\x1b[0m\n"
            "\x1b[31m└─┘\x1b[0m\n");
}

}  // namespace
}  // namespace platform::term
