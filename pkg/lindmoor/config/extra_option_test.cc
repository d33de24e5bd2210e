/*
 * Checks how option texts are split, refused, looked up and turned into a map. A table drives the
 * parsing cases, while the lookups run on one list that repeats a key across and within
 * components, which brings out the difference between first match and last match. Exists reports a
 * malformed text through the log, so that part captures the diagnostic output.
 */
#include "pkg/lindmoor/config/extra_option.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log.h"

namespace lindmoor::config {
namespace {

using ::testing::ElementsAre;

TEST(ExtraOptionSlice, SetSplitsAtTheFirstDotThenTheFirstEqualSign) {
  struct Case {
    std::string text;
    std::optional<ExtraOption> want;  // absent: refused with `error`
    std::string error;
  };
  // In "kubelet.a.b=c=d" the first dot ends the component and the first equal sign after it ends
  // the key, so the key is "a.b" and the value "c=d". Quotes at both ends are kept as part of the
  // option, and a closing one alone is refused.
  const Case cases[] = {
      {"kubelet.max-pods=110", ExtraOption{"kubelet", "max-pods", "110"}, ""},
      {"kubelet.a.b=c=d", ExtraOption{"kubelet", "a.b", "c=d"}, ""},
      {"apiserver.flag=", ExtraOption{"apiserver", "flag", ""}, ""},
      {"\u201ckubelet.x=y\u201d", ExtraOption{"\u201ckubelet", "x", "y\u201d"}, ""},
      {"kubelet.x=y\u201d", std::nullopt,
       "invalid value: extra-config cannot contain end quotation: \"kubelet.x=y\u201d\""},
      {"kubelet", std::nullopt, "invalid value: must contain at least one period: \"kubelet\""},
      {"a=b.c", std::nullopt, "invalid value: must contain one equal sign: \"a=b.c\""},
  };
  for (const Case& c : cases) {
    // A new list for each case, so that the checks see the result of one Set only.
    ExtraOptionSlice s;
    auto st = s.Set(c.text);
    if (c.want) {
      ASSERT_TRUE(st) << c.text << ": " << st.error().Text();
      EXPECT_THAT(s, ElementsAre(*c.want)) << c.text;
    } else {
      ASSERT_FALSE(st) << c.text;
      EXPECT_EQ(st.error().Text(), c.error);
      // A refused text must leave nothing behind in the list.
      EXPECT_TRUE(s.empty());
    }
  }
}

TEST(ExtraOptionSlice, LooksUpByKeyAndComponent) {
  // The key "v" occurs three times, twice for kubelet with different values.
  ExtraOptionSlice s{{"kubelet", "v", "1"},
                     {"apiserver", "v", "2"},
                     {"kubelet", "v", "3"},
                     {"scheduler", "other", "4"}};
  EXPECT_EQ(s.String(), "kubelet.v=1 apiserver.v=2 kubelet.v=3 scheduler.other=4");
  EXPECT_EQ(s.Get("v"), "1");
  EXPECT_EQ(s.Get("v", {"apiserver"}), "2");
  // Scheduler has no "v", so the search goes on to the apiserver entry.
  EXPECT_EQ(s.Get("v", {"scheduler", "apiserver"}), "2");
  // An empty component list matches nothing, rather than standing for every component.
  EXPECT_EQ(s.Get("v", {}), "");
  EXPECT_EQ(s.Get("missing"), "");

  EXPECT_TRUE(s.Exists("apiserver.v=anything"));
  // The component and the key both occur in the list, but not together in one option.
  EXPECT_FALSE(s.Exists("scheduler.v=1"));
  auto log = platform::log::CaptureDiagnostic();
  EXPECT_FALSE(s.Exists("kubelet"));
  // Exists needs the equal sign even though it ignores the value after it.
  EXPECT_FALSE(s.Exists("kubelet.v"));
  auto entries = log.sink().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].severity, platform::log::Severity::kError);
  EXPECT_EQ(entries[0].text, "invalid value: must contain at least one period: \"kubelet\"");
  EXPECT_EQ(entries[1].text, "invalid value: must contain one equal sign: \"kubelet.v\"");

  auto m = s.AsMap();
  ASSERT_NE(m.Get("kubelet"), nullptr);
  // The later kubelet.v=3 has replaced kubelet.v=1.
  EXPECT_EQ(*m.Get("kubelet"), (std::map<std::string, std::string>{{"v", "3"}}));
  EXPECT_EQ(m.Get("etcd"), nullptr);
  EXPECT_EQ(ExtraOptionSlice::Type(), "ExtraOption");
}

}  // namespace
}  // namespace lindmoor::config
