/*
 * Checks terminal detection on real descriptors and column counts on sample strings.
 */
#include "platform/term/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::term {
namespace {

TEST(Terminal, TellsTerminalsFromPipes) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int pts = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pts, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);

  EXPECT_TRUE(IsTerminal(pts));
  EXPECT_FALSE(IsTerminal(pipe_fds[0]));
  // An invalid descriptor is reported as no terminal, not as an error.
  EXPECT_FALSE(IsTerminal(-1));

  for (int fd : {pts, master, pipe_fds[0], pipe_fds[1]}) close(fd);
}

TEST(Terminal, DisplayWidth) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  // Each "é" is two bytes, so this separates columns from bytes: 5 bytes, 3 columns.
  EXPECT_EQ(DisplayWidth("été"), 3u);
  EXPECT_EQ(DisplayWidth("😿  x"), 5u);
  // The symbol alone counts 1 and the selector raises it to 2; two spaces and "x" make 5.
  EXPECT_EQ(DisplayWidth("⏸️  x"), 5u);  // the variation selector takes no column
  EXPECT_EQ(DisplayWidth("\x1b[31mred\x1b[0m"), 3u);
}

}  // namespace
}  // namespace platform::term
