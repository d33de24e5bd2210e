/*
 * Checks byte formatting and the rendered progress line, with a fake clock in place of the process
 * clock so that speed and remaining time come out exact.
 */
#include "platform/term/progress.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

namespace platform::term {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

TEST(FormatBytes, PicksTheLargestUnitBelowTheValue) {
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1536, "1.50 KiB"},
               {3 * kMiB, "3.00 MiB"},
               {int64_t{5} << 30, "5.00 GiB"}};
  for (const Case& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.want);
}

TEST(ProgressBar, DrawsCountersBarSpeedAndRemainingTimeInItsWidth) {
  clock::FakeClock fake;
  clock::ScopedClock scoped(fake);
  auto out = std::make_shared<io::StringWriter>();
  ProgressBar bar(4 * kMiB, out);
  bar.SetPrefix("    > kubeadm: ");
  bar.SetWidth(79);
  bar.SetCurrent(kMiB);
  io::StringReader body(std::string(kMiB, 'x'));
  ProgressReader reader(body, bar);
  char buf[4096];
  // This second passes before the first byte, so it must not lower the speed: Add restarts the
  // clock on the first read.
  fake.Advance(std::chrono::seconds(1));
  ASSERT_EQ(*reader.Read(buf), sizeof buf);
  fake.Advance(std::chrono::seconds(1));
  bar.Add(kMiB - static_cast<int64_t>(sizeof buf));
  // Half of 4 MiB; the 1 MiB it had at the start does not count for speed:
  // 1 MiB in one second leaves two seconds.
  std::string line = bar.Line();
  EXPECT_EQ(line.rfind("    > kubeadm: 2.00 MiB / 4.00 MiB [", 0), 0u) << line;
  EXPECT_NE(line.find("] 50.00% 1.00 MiB/s ETA 2s"), std::string::npos) << line;
  // Every character of this line is ASCII, so its size in bytes equals its columns.
  EXPECT_EQ(line.size(), 79u);
  bar.Finish();
  bar.Finish();
  EXPECT_EQ(out->Text().back(), '\n');
  // The first line end is also the last character, which shows that the second Finish wrote
  // nothing.
  EXPECT_EQ(out->Text().find('\n'), out->Text().size() - 1);
}

TEST(ProgressBar, AnUnknownTotalShowsOnlyCountersAndSpeed) {
  clock::FakeClock fake;
  clock::ScopedClock scoped(fake);
  auto out = std::make_shared<io::StringWriter>();
  ProgressBar bar(0, out);
  io::StringWriter sink;
  ProgressWriter writer(sink, bar);
  ASSERT_TRUE(writer.Write("abc"));
  EXPECT_EQ(sink.Text(), "abc");
  // The fake clock has not moved since the first byte, so elapsed is 0 and no speed is shown; the
  // trailing space belongs to the counters.
  EXPECT_EQ(bar.Line(), "3 B ");
}

}  // namespace
}  // namespace platform::term
