/*
 * Exercises ParseVersionTable on literal tables. One test reads a valid table and checks both
 * halves of the result, the ordered version list and the image tags keyed by version. The other
 * runs malformed tables through the parser and looks for a fragment of the expected message in the
 * error.
 */
#include "pkg/lindmoor/constants/version_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lindmoor::constants {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ParseVersionTable, ReadsVersionsInOrderAndTagsOfTheRowsThatHaveThem) {
  // The text mixes a comment, a blank line, a tab, a double space and a last line without a
  // newline, and none of them may add or lose a row.
  auto t = ParseVersionTable(
      "# a comment\n"
      "v1.21.0 etcd=3.4.13-0 pause=3.4.1 coredns/coredns=v1.8.0\n"
      "\n"
      "v1.21.0-rc.0\tetcd=3.4.13-0  pause=3.4.1 coredns/coredns=v1.8.0\n"
      "v1.20.15 etcd=3.4.13-0 pause=3.2 coredns=1.7.0\n"
      "v1.16.0-alpha.1\n"
      "v0.5.1\n"
      "v0.5");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_THAT(t->versions, ElementsAre("v1.21.0", "v1.21.0-rc.0", "v1.20.15", "v1.16.0-alpha.1",
                                       "v0.5.1", "v0.5"));
  // Six versions but three entries: rows without tags appear in versions and get no key in images.
  ASSERT_EQ(t->images.size(), 3u);
  EXPECT_EQ(t->images.at("v1.20.15"),
            (ImageTags{{"coredns", "1.7.0"}, {"etcd", "3.4.13-0"}, {"pause", "3.2"}}));
  EXPECT_EQ(t->images.at("v1.21.0-rc.0").at("coredns/coredns"), "v1.8.0");
}

TEST(ParseVersionTable, RefusesABadLineAndNamesIt) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string good = "v1.30.1 etcd=3.5.12-0 pause=3.9 coredns/coredns=v1.11.1\n";
  const Case cases[] = {
      {good + "1.30.0\n", "line 2: version \"1.30.0\" does not begin with \"v\""},
      {good + "v1.31\n", "line 2: \"v1.31\" does not come after \"v1.30.1\""},
      {good + "v1.30.x\n", "line 2: version \"v1.30.x\" is not a version"},
      {good + "v1.30.01\n", "is not a version"},
      {good + good, "line 2: \"v1.30.1\" does not come after \"v1.30.1\""},
      {"v1.30.0\n" + good, "line 2: \"v1.30.1\" does not come after \"v1.30.0\""},
      {good + "v1.30.1-rc.0\nv1.30.1-rc.1\n", "line 3"},
      {"v1.30.0 etcd=3.5.12-0 pause=3.9\n", "want etcd, pause and one of"},
      {"v1.30.0 etcd=3.5.12-0 pause=3.9 coredns=1 coredns/coredns=v1\n", "line 1: want etcd"},
      {"v1.30.0 etcd=3.5.12-0 etcd=3.5.12-0 pause=3.9 coredns=1\n", "image \"etcd\" given twice"},
      {"v1.30.0 etcd=3.5.12-0 pause=3.9 kube-proxy=v1.30.0\n", "unknown image \"kube-proxy\""},
      {"v1.30.0 etcd= pause=3.9 coredns=1\n", "\"etcd=\" is not image=tag"},
      {"v1.30.0 etcd pause=3.9 coredns=1\n", "\"etcd\" is not image=tag"},
      {"v0.5 etcd=1 pause=1 coredns=1\n", "has image tags but no patch number"},
  };
  for (const Case& c : cases) {
    auto t = ParseVersionTable(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_THAT(t.error().Text(), HasSubstr(c.want)) << c.text;
  }
}

}  // namespace
}  // namespace lindmoor::constants
