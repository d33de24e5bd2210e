/*
 * Runs TrimSpace over a table of inputs and expected results.
 */
#include "platform/text/trim.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(TrimSpaceTest, DropsAsciiSpaceAroundOnly) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"overlay2\n", "overlay2"},
      {"\r\n a b \n", "a b"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII space
  };
  // The rows share this one check, so the input is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace platform::text
