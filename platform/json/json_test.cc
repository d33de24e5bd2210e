#include "platform/json/json.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::json {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string Objects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += R"({"k":)";
  return s + "1" + std::string(depth, '}');
}

// The CBOR of `depth` one-element arrays around the integer 0.
std::vector<uint8_t> CBORArrays(size_t depth) {
  std::vector<uint8_t> b(depth, 0x81);
  b.push_back(0x00);
  return b;
}

TEST(Parse, ValuesComeBackWhole) {
  auto v = Parse(R"( {"a":[1,-2,3.5,"x",null,true],"b":{"c":{}}} )");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->dump(), R"({"a":[1,-2,3.5,"x",null,true],"b":{"c":{}}})");
  auto scalar = Parse("18446744073709551615");
  ASSERT_TRUE(scalar);
  EXPECT_TRUE(scalar->is_number_unsigned());

  auto c = ParseCBOR(nlohmann::json::to_cbor({{"type", "t"}, {"value", {1, "two", nullptr}}}));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->dump(), R"({"type":"t","value":[1,"two",null]})");
}

TEST(Parse, NestingIsBoundedAndTheBoundedValueCanBeWalked) {
  Limits limits;
  const size_t at = static_cast<size_t>(limits.max_depth);
  struct Case {
    const char* name;
    std::string text;
    bool want_ok;
  };
  const Case kCases[] = {
      {"arrays at the limit", Arrays(at), true},
      {"objects at the limit", Objects(at), true},
      {"arrays one deeper", Arrays(at + 1), false},
      {"objects one deeper", Objects(at + 1), false},
      {"200,000 levels", Arrays(200000), false},
      {"200,000 levels, cut short", std::string(200000, '['), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto v = Parse(c.text);
    if (c.want_ok) {
      ASSERT_TRUE(v) << v.error().Text();
      // Copying and printing recurse once a level.
      nlohmann::json copy = *v;
      EXPECT_EQ(copy.dump(), c.text);
    } else {
      ASSERT_FALSE(v);
      EXPECT_THAT(v.error().Text(), HasSubstr("nested deeper than"));
    }
  }

  ASSERT_TRUE(ParseCBOR(CBORArrays(at)));
  for (size_t depth : {at + 1, size_t{200000}}) {
    auto v = ParseCBOR(CBORArrays(depth));
    ASSERT_FALSE(v) << depth;
    EXPECT_THAT(v.error().Text(), HasSubstr("nested deeper than")) << depth;
  }
  EXPECT_FALSE(Parse(Arrays(3), Limits{.max_depth = 2}));
}

TEST(Parse, WhatIsNotOneValueIsAnError) {
  for (const char* bad : {"", "{", "[1,]", "{} {}", "nul", "\"\xff\"", "{\"a\" 1}"}) {
    auto v = Parse(bad);
    ASSERT_FALSE(v) << bad;
    // The library's own message, as callers have always shown it.
    EXPECT_THAT(v.error().Text(), StartsWith("[json.exception.parse_error.")) << bad;
  }
  EXPECT_FALSE(ParseCBOR(std::vector<uint8_t>{0xff, 0x00}));
  EXPECT_FALSE(ParseCBOR(std::vector<uint8_t>{0x82, 0x01}));  // an array cut short
  EXPECT_FALSE(ParseCBOR(std::vector<uint8_t>{0x01, 0x01}));  // bytes after the item

  auto big = Parse("[1, 2]", Limits{.max_size = 5});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "json: input of 6 bytes is longer than 5 bytes");
}

}  // namespace
}  // namespace platform::json
