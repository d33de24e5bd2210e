/*
 * Checks parsing, printing and ordering of versions through the public interface. Valid texts must
 * survive a round trip, malformed ones must be refused, and a list of versions in rising order is
 * compared pair by pair.
 */
#include "platform/semver/semver.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::semver {
namespace {

Version V(std::string_view s) {
  Result<Version> v = Version::Parse(s);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(v) << s << ": " << v.error().Text();
  return v ? *v : Version{};
}

TEST(SemverTest, ParsesAndPrintsBackTheSameText) {
  // Build identifiers stay text, so "007" keeps its zeros; the last entry has the largest uint64_t
  // as its major version.
  for (const char* s : {"0.0.0", "1.24.0", "1.24.0-alpha.0", "1.2.3-rc.1+build.007",
                        "1.0.0-x-y.7z.92", "18446744073709551615.0.0"}) {
    EXPECT_EQ(V(s).String(), s);
  }
  Version v = V("1.24.0-alpha.0");
  EXPECT_EQ(v.Major, 1u);
  EXPECT_EQ(v.Minor, 24u);
  EXPECT_EQ(v.Patch, 0u);
  ASSERT_EQ(v.Pre.size(), 2u);
  EXPECT_FALSE(v.Pre[0].IsNumeric());
  EXPECT_TRUE(v.Pre[1].IsNumeric());
  EXPECT_EQ(Version{}.String(), "0.0.0");
}

TEST(SemverTest, RefusesWhatIsNotAStrictVersion) {
  for (const char* s :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.x", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(Version::Parse(s)) << s;
  }
  EXPECT_EQ(Version::Parse("1.02.3").error().Text(),
            "invalid semantic version \"1.02.3\": minor version \"02\" has a leading zero");
}

TEST(SemverTest, OrdersByPrecedence) {
  // Each is below the next.
  std::vector<std::string> ladder = {
      "0.0.0",      "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2",   "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.1",          "1.9.0",         "1.10.0",
      "1.23.17",    "1.24.0-alpha.0", "1.24.0-rc.0",   "1.24.0",
      "2.0.0"};
  // Neighbours are compared in both directions. Pairs such as 1.9.0 and 1.10.0 would fail if
  // numbers were compared as text.
  for (size_t i = 0; i + 1 < ladder.size(); ++i) {
    EXPECT_LT(V(ladder[i]), V(ladder[i + 1])) << ladder[i] << " < " << ladder[i + 1];
    EXPECT_GT(V(ladder[i + 1]), V(ladder[i]));
  }
  EXPECT_EQ(V("1.0.0+a"), V("1.0.0+b"));
  EXPECT_NE(V("1.0.0-a"), V("1.0.0"));
}

}  // namespace
}  // namespace platform::semver
