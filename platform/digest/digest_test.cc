/*
 * Checks that the digest of "abc" is the known one whether it is hashed in one call or in two
 * pieces.
 */
#include "platform/digest/digest.h"

#include <gtest/gtest.h>

namespace platform::digest {
namespace {

TEST(Digest, KnownVectorsInOneCallAndInPieces) {
  struct Case {
    Algorithm a;
    std::string want;
  } cases[] = {
      {Algorithm::kSHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Algorithm::kSHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(c.a, "abc"), c.want);
    auto h = Hasher::New(c.a);
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->Update("a"));
    ASSERT_TRUE(h->Update("bc"));
    EXPECT_EQ(*h->HexFinal(), c.want);
    // HexFinal has released the context, so a late Update is an error.
    EXPECT_FALSE(h->Update("more"));
    EXPECT_EQ(ForHexLength(c.want.size()), c.a);
  }
  // 32 digits are 16 bytes, a length none of the three algorithms produces.
  EXPECT_EQ(ForHexLength(32), std::nullopt);
}

}  // namespace
}  // namespace platform::digest
