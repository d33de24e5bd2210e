#include "platform/tmpl/must_parse.h"

#include <gtest/gtest.h>

namespace platform::tmpl {
namespace {

TEST(MustParse, GoodTextParses) {
  auto out = MustParse("ok", "{{.a}}").Execute(Value{{"a", "x"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "x");
}

TEST(MustParseDeathTest, BrokenBuiltInTextEndsTheProcess) {
  EXPECT_EXIT((void)MustParse("broken", "{{if .a}}"), ::testing::ExitedWithCode(1),
              "built-in template broken: template: broken:1: unexpected EOF");
  static const embed::Table kNone = {0, nullptr};
  EXPECT_EXIT((void)MustParseEmbedded(embed::FileSet(kNone), "gone.tmpl", "gone"),
              ::testing::ExitedWithCode(1), "built-in template gone: open gone.tmpl");
}

}  // namespace
}  // namespace platform::tmpl
