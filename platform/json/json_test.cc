/*
 * Feeds the two decoders hand-built JSON and CBOR and checks both the values that come back and
 * the wording of many of the errors. Small builders make inputs of a chosen depth or size, so a
 * limit can be tried exactly at its edge and one step past it. Most tests run a table of cases,
 * with the case's name or input attached to a failure. The memory tests decode in a capped child
 * process, which reports back through its exit code, and are skipped where no cap can be set.
 */
#include "platform/json/json.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/memory_cap.h"

namespace platform::json {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using Bytes = std::vector<uint8_t>;

// The parentheses matter: Bytes{n, b} would be a list of two bytes, not n copies of b.
Bytes Repeat(size_t n, uint8_t b) { return Bytes(n, b); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string Arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Objects(2) is {"k":{"k":1}}: the number at the centre adds a value but no level, so the depth
// equals the argument.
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
  // dump() prints without spaces and with object keys in sorted order, so the input's keys are in
  // that order already and only its outer spaces are lost.
  EXPECT_EQ(v->dump(), R"({"a":[1,-2,3.5,"x",null,true],"b":{"c":{}}})");
  // This is 2^64-1, the largest integer the library holds exactly; a signed or floating-point
  // result would fail the check below.
  auto scalar = Parse("18446744073709551615");
  ASSERT_TRUE(scalar);
  EXPECT_TRUE(scalar->is_number_unsigned());

  // The library reads a braced list of pairs that each start with a string as an object, while {1,
  // "two", nullptr} stays an array.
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
  // The limit is inclusive: with the default of 256, 256 levels pass and 257 fail. The input cut
  // short must also fail for its depth, not its missing brackets, so the depth has to be noticed
  // on the way in.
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
  // The cases include a cut-off literal ("nul"), a second value after the first, and a string
  // holding 0xff, which is never valid in UTF-8.
  for (const char* bad : {"", "{", "[1,]", "{} {}", "nul", "\"\xff\"", "{\"a\" 1}"}) {
    auto v = Parse(bad);
    ASSERT_FALSE(v) << bad;
    // The library's own message, as callers have always shown it.
    EXPECT_THAT(v.error().Text(), StartsWith("[json.exception.parse_error.")) << bad;
  }
  // 0xff is the break that closes an item of indefinite length; here nothing is open.
  EXPECT_FALSE(ParseCBOR(std::vector<uint8_t>{0xff, 0x00}));
  EXPECT_FALSE(ParseCBOR(std::vector<uint8_t>{0x82, 0x01}));  // an array cut short
  EXPECT_FALSE(ParseCBOR(std::vector<uint8_t>{0x01, 0x01}));  // bytes after the item

  auto big = Parse("[1, 2]", Limits{.max_size = 5});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "json: input of 6 bytes is longer than 5 bytes");
}

TEST(ParseCBOR, EveryConstructThatNestsIsBoundedBeforeTheReader) {
  constexpr size_t kMany = 100000;
  // A valid envelope whose value runs into the nesting.
  const Bytes kEnvelope = {0xa2, 0x64, 't', 'y', 'p', 'e', 0x61,
                           'x',  0x65, 'v', 'a', 'l', 'u', 'e'};
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Only the refusal is checked, not its wording: several of these inputs break a rule of the
  // format, such as a string of indefinite length inside another, before depth comes into it.
  const Case kCases[] = {
      {"texts of indefinite length", Repeat(kMany, 0x7f)},
      {"byte strings of indefinite length", Repeat(kMany, 0x5f)},
      {"as a map key", Cat({{0xa1}, Repeat(kMany, 0x7f)})},
      {"inside an envelope", Cat({kEnvelope, Repeat(kMany, 0x7f)})},
      {"inside an indefinite array", Cat({{0x9f}, Repeat(kMany, 0x5f)})},
      {"indefinite arrays", Repeat(kMany, 0x9f)},
      {"indefinite maps", Cat({Repeat(kMany, 0xbf)})},
      {"map values",
       [&] {
         // Each round adds a map of one pair (0xa1) with the key "k" (0x61 'k'), whose value is
         // the next round's map. The final 0x00 is the innermost value, so the item is complete
         // and wrong only in its depth.
         Bytes b;
         for (size_t i = 0; i < kMany; ++i) b.insert(b.end(), {0xa1, 0x61, 'k'});
         return Cat({b, {0x00}});
       }()},
      {"tags", Cat({Repeat(kMany, 0xc6), {0x00}})},
      {"closed, one piece inside another", Cat({Repeat(kMany, 0x7f), Repeat(kMany, 0xff)})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto v = ParseCBOR(c.bytes);
    ASSERT_FALSE(v);
  }
  // The chunks of an indefinite string are definite strings of its own type;
  // one level of them is what the format has.
  auto text = ParseCBOR(Bytes{0x7f, 0x61, 'a', 0x62, 'b', 'c', 0xff});
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "abc");
  // The chunks are one byte (0x41 0x01) and an empty one (0x40), which is legal and adds nothing,
  // so the result is the single byte 0x01.
  auto bytes = ParseCBOR(Bytes{0x5f, 0x41, 0x01, 0x40, 0xff});
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_EQ(Bytes(bytes->get_binary().begin(), bytes->get_binary().end()), Bytes{0x01});
  // 0xbf opens a map, 0x7f 0x61 'k' 0xff is its key in one chunk, and 0x9f 0x80 0xff is an array
  // holding an empty array; the last 0xff closes the map.
  auto key = ParseCBOR(Bytes{0xbf, 0x7f, 0x61, 'k', 0xff, 0x9f, 0x80, 0xff, 0xff});
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(key->dump(), R"({"k":[[]]})");
  // In turn: a text inside a text, a byte chunk inside a text, a byte string inside a byte string,
  // and an integer where a chunk belongs.
  for (const Bytes& bad : {Bytes{0x7f, 0x7f, 0xff, 0xff}, Bytes{0x7f, 0x41, 0x00, 0xff},
                           Bytes{0x5f, 0x5f, 0xff, 0xff}, Bytes{0x7f, 0x00, 0xff}}) {
    EXPECT_FALSE(ParseCBOR(bad)) << bad.size();
  }
  // Indefinite containers count like definite ones.
  const size_t at = static_cast<size_t>(Limits{}.max_depth);
  EXPECT_TRUE(ParseCBOR(Cat({Repeat(at, 0x9f), Repeat(at, 0xff)})));
  auto deeper = ParseCBOR(Cat({Repeat(at + 1, 0x9f), Repeat(at + 1, 0xff)}));
  ASSERT_FALSE(deeper);
  EXPECT_THAT(deeper.error().Text(), HasSubstr("nested deeper than"));
}

TEST(ParseCBOR, NegativeIntegersBelowTheRangeAreErrors) {
  struct Case {
    Bytes bytes;
    std::optional<int64_t> want;  // none: an error
  };
  // CBOR stores a negative integer as n and means -1-n. With n = 2^63-1 (0x7f and seven 0xff) that
  // is -2^63, the lowest int64_t; n = 2^63 is one too low. 0x3a carries four bytes, so n =
  // 4294967295 gives -4294967296.
  const Case kCases[] = {
      {{0x3b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, std::nullopt},  // -2^64
      {{0x3b, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, std::nullopt},  // -2^63-1
      {{0x3b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, INT64_MIN},
      {{0x3b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, INT64_MIN + 1},
      {{0x3a, 0xff, 0xff, 0xff, 0xff}, -4294967296},
      {{0x20}, -1},
  };
  for (const Case& c : kCases) {
    auto v = ParseCBOR(c.bytes);
    SCOPED_TRACE(c.bytes.size());
    if (!c.want) {
      ASSERT_FALSE(v) << v->dump();
      EXPECT_THAT(v.error().Text(), HasSubstr("below -2^63"));
      // Inside an array too.
      EXPECT_FALSE(ParseCBOR(Cat({{0x81}, c.bytes})));
    } else {
      ASSERT_TRUE(v) << v.error().Text();
      EXPECT_EQ(v->get<int64_t>(), *c.want);
    }
  }
}

TEST(Parse, ANulOrAnythingButWhiteSpaceAfterTheValueIsAnError) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL. As a plain literal, "[1]\0[2]" would reach the
  // parser as "[1]", which is valid.
  for (const std::string& bad : {"{\"a\":1}\0{\"b\":[[["s, "[1]\0[2]"s, "1\0"s, "\0"s, "[1]\0"s,
                                 "[\"a\0\"]"s, "[1] x"s, "{} []"s}) {
    auto v = Parse(bad);
    EXPECT_FALSE(v) << v->dump();
  }
  EXPECT_TRUE(Parse(" [1] \t\r\n"));
}

TEST(Parse, TheNumberOfValuesIsBounded) {
  // Keys are not counted: {"a":1,"b":2} is the object and two numbers, three in all. Each input in
  // the loop below holds four, for instance [[[]],1]: three arrays and a number.
  const Limits three{.max_values = 3};
  EXPECT_TRUE(Parse("[1,[]]", three));
  EXPECT_TRUE(Parse(R"({"a":1,"b":2})", three));
  for (const char* over : {"[1,2,3]", "[[[]],1]", R"({"a":1,"b":{},"c":2})"}) {
    auto v = Parse(over, three);
    ASSERT_FALSE(v) << over;
    EXPECT_EQ(v.error().Text(), "json: more than 3 values") << over;
  }
  EXPECT_TRUE(ParseCBOR(Bytes{0x82, 0x01, 0x80}, three));
  auto cbor = ParseCBOR(Bytes{0x83, 0x01, 0x80, 0xa0}, three);
  ASSERT_FALSE(cbor);
  EXPECT_EQ(cbor.error().Text(), "json: more than 3 values");
}

// The cheapest inputs to hold the most: one empty container after another,
// `total` bytes in all, in JSON and CBOR.
std::string JSONOfEmpties(size_t total, const char* empty) {
  // Each round adds three characters, and the last comma then becomes the closing bracket. A total
  // of 10 gives "[[],[]]", 7 characters: the result stays below the total. The total must be at
  // least 5, or the opening bracket itself is overwritten.
  std::string s = "[";
  while (s.size() + 3 < total) (s += empty) += ',';
  s.back() = ']';
  return s;
}
Bytes CBOROfEmpties(size_t total, uint8_t empty) {
  // Two of the bytes are the opening and the break, so total - 2 containers remain: 5 gives 9f 80
  // 80 80 ff. The total must be at least 2.
  Bytes b(total - 1, empty);
  b[0] = 0x9f;
  b.push_back(0xff);
  return b;
}

// Every shape at the size limit, and at the value limit, decodes within 512
// MiB or is refused; none ends the process.
TEST(Parse, NoInputWithinTheBoundsCostsMoreThan512MiB) {
  if (!test::support::AddressSpaceCapWorks()) GTEST_SKIP() << "no address-space cap here";
  const size_t kSize = Limits{}.max_size;
  const size_t kValues = Limits{}.max_values;
  struct Case {
    const char* name;
    std::string json;
    Bytes cbor;
  };
  // At the value limit the JSON holds 1048575 empties, which with the outer array makes exactly
  // 2^20 values; the CBOR holds one fewer. The length 0x03fffffb is 64 MiB less 5, the size of the
  // text's own header, so that item fills the size limit exactly.
  const Case kCases[] = {
      {"arrays at the size limit", JSONOfEmpties(kSize, "[]"), CBOROfEmpties(kSize, 0x80)},
      {"objects at the size limit", JSONOfEmpties(kSize, "{}"), CBOROfEmpties(kSize, 0xa0)},
      {"arrays at the value limit", JSONOfEmpties(3 * kValues, "[]"), CBOROfEmpties(kValues, 0x80)},
      {"objects at the value limit", JSONOfEmpties(3 * kValues, "{}"),
       CBOROfEmpties(kValues, 0xa0)},
      {"one text", "\"" + std::string(kSize - 2, 'x') + "\"",
       Cat({{0x7a, 0x03, 0xff, 0xff, 0xfb}, Bytes(kSize - 5, 'x')})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto run = test::support::RunCapped(size_t{512} << 20, [&] {
      // Both results stay alive together, so the cap has to cover the pair. A refusal for too many
      // values is a pass; only running out of memory returns 1.
      auto j = Parse(c.json);
      auto b = ParseCBOR(c.cbor);
      for (const auto* r : {&j, &b}) {
        if (!*r && (*r).error().Text() == "json: out of memory") return 1;
      }
      return 0;
    });
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.code, 0) << "ran out of memory";
    std::printf("%s: resident memory rose by %ld KiB\n", c.name, run.rss_rise_kib);
  }
}

TEST(Parse, RunningOutOfMemoryIsAnError) {
  if (!test::support::AddressSpaceCapWorks()) GTEST_SKIP() << "no address-space cap here";
  // A million empty objects need some 100 MiB; the child has 16.
  const std::string json = JSONOfEmpties(3 * Limits{}.max_values, "{}");
  const Bytes cbor = CBOROfEmpties(Limits{}.max_values, 0xa0);
  auto run = test::support::RunCapped(size_t{16} << 20, [&] {
    auto j = Parse(json);
    auto b = ParseCBOR(cbor);
    // Each code names the check that failed: 2 for a decode that succeeded, 3 and 4 for the wrong
    // error from JSON or CBOR, 5 for a small parse that fails afterwards.
    if (j || b) return 2;
    if (j.error().Text() != "json: out of memory") return 3;
    if (b.error().Text() != "json: out of memory") return 4;
    // What the failed decode held is given back.
    return Parse("[1,2,3]") ? 0 : 5;
  });
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.code, 0);
}

}  // namespace
}  // namespace platform::json
