/*
 * Compares Quote and List with literal expected texts, the empty string and the empty list
 * included.
 */
#include "platform/text/quote.h"

#include <vector>

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(QuoteTest, EscapesLikeTheMessagesExpect) {
  EXPECT_EQ(Quote("podman"), "\"podman\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t"), R"("a\"b\\c\n\t")");
  EXPECT_EQ(Quote(std::string("\x01\x7f", 2)), R"("\x01\x7f")");
  // A valid two-byte character passes unescaped, while a lone FF, which begins no sequence,
  // becomes \xff.
  EXPECT_EQ(Quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(Quote("\xff"), R"("\xff")");
  EXPECT_EQ(Quote(""), "\"\"");
}

TEST(QuoteTest, ListHasBracketsAndBlanks) {
  EXPECT_EQ(List(std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(List(std::vector<std::string>{}), "[]");
}

}  // namespace
}  // namespace platform::text
