/*
 * Tests the function directly on small maps, then through a kubeadm template, where a null map and
 * a refused value have to pass through the template engine.
 */
#include "pkg/lindmoor/bootstrapper/bsutil/ktmpl/print_map_in_order.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/bootstrapper/bsutil/ktmpl/templates.h"

namespace lindmoor::bootstrapper::bsutil::ktmpl {
namespace {

using platform::tmpl::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(PrintMapInOrder, SortsByByteAndQuotesValuesUnescaped) {
  auto lines = PrintMapInOrder(Value{{"b", "2"}, {"a", "1"}, {"B", "x"}}, ": ");
  ASSERT_TRUE(lines) << lines.error().Text();
  // Upper case sorts before lower case by byte.
  EXPECT_THAT(*lines, ElementsAre("B: \"x\"", "a: \"1\"", "b: \"2\""));

  // The value holds quotes and a backslash followed by n; all of them come out as they went in.
  auto quoted = PrintMapInOrder(Value{{"k", "say \"hi\"\\n"}}, "=");
  ASSERT_TRUE(quoted) << quoted.error().Text();
  EXPECT_THAT(*quoted, ElementsAre("k=\"say \"hi\"\\n\""));
}

TEST(PrintMapInOrder, NullOrEmptyMapGivesNoLines) {
  for (const Value& m : {Value(nullptr), Value::object()}) {
    auto lines = PrintMapInOrder(m, ": ");
    ASSERT_TRUE(lines) << lines.error().Text();
    EXPECT_THAT(*lines, IsEmpty()) << m.dump();
  }
}

TEST(PrintMapInOrder, RefusesWhatIsNotAMapOfTexts) {
  // The first two are no maps and fail on the outer check; the third is a map whose value is a
  // number and fails on the inner one.
  for (const Value& m : {Value("a: 1"), Value::array({"a"}), Value{{"port", 8443}}}) {
    EXPECT_FALSE(PrintMapInOrder(m, ": ")) << m.dump();
  }
}

TEST(PrintMapInOrder, AsTemplateFunctionOfTheKubeadmTemplates) {
  // A map that the data lacks is null to a function, so the kubeadm
  // templates render without it.
  auto out = V1Beta2().Execute(Value::object());
  ASSERT_TRUE(out) << out.error().Text();
  // With no etcd options given, the next key follows directly on the fixed one, without an empty
  // line between.
  EXPECT_THAT(*out, HasSubstr("proxy-refresh-interval: \"70000\"\nkubernetesVersion:"));

  // The function's error has to come out of Execute, with its own text kept.
  auto bad = V1Beta2().Execute(Value{{"EtcdExtraArgs", {{"quota", 8}}}});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), HasSubstr("printMapInOrder: the value of quota is a number"));
}

}  // namespace
}  // namespace lindmoor::bootstrapper::bsutil::ktmpl
