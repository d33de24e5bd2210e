#include "libcastwick/rpc/rpc_flags.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"

namespace castwick::rpc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lines the library logger gained while `f` ran.
template <class F>
std::vector<std::string> NewLogLines(F f) {
  size_t before = log::Logger().History().size();
  f();
  std::vector<std::string> h = log::Logger().History();
  return {h.begin() + static_cast<std::ptrdiff_t>(before), h.end()};
}

RPCFlags Sample() {
  RPCFlags f;
  f.Values = {{"name", "dev"},
              {"cpus", 2},
              {"debug", true},
              {"opts", nlohmann::json::array({"a", "b"})},
              {"mixed", nlohmann::json::array({"a", 1})}};
  return f;
}

TEST(RPCFlags, ValuesOfTheirKind) {
  RPCFlags f = Sample();
  std::vector<std::string> lines = NewLogLines([&] {
    EXPECT_EQ(f.String("name"), "dev");
    EXPECT_EQ(f.Int("cpus"), 2);
    EXPECT_TRUE(f.Bool("debug"));
    EXPECT_THAT(f.StringSlice("opts"), ElementsAre("a", "b"));
  });
  EXPECT_TRUE(lines.empty());
}

TEST(RPCFlags, MissingAndWrongKinds) {
  RPCFlags f = Sample();
  EXPECT_THAT(NewLogLines([&] { EXPECT_EQ(f.Int("memory"), 0); }),
              ElementsAre("Trying to access option memory which does not exist",
                          "THIS ***WILL*** CAUSE UNEXPECTED BEHAVIOR",
                          "Type assertion did not go smoothly to int for key memory"));
  EXPECT_THAT(NewLogLines([&] { EXPECT_EQ(f.String("cpus"), ""); }),
              ElementsAre("Type assertion did not go smoothly to string for key cpus"));
  EXPECT_THAT(NewLogLines([&] { EXPECT_FALSE(f.Bool("name")); }),
              ElementsAre("Type assertion did not go smoothly to bool for key name"));
  EXPECT_THAT(NewLogLines([&] { EXPECT_TRUE(f.StringSlice("mixed").empty()); }),
              ElementsAre("Type assertion did not go smoothly to string slice for key mixed"));
  EXPECT_THAT(NewLogLines([&] { EXPECT_FALSE(f.Get("gone").has_value()); }),
              ElementsAre("Trying to access option gone which does not exist",
                          "THIS ***WILL*** CAUSE UNEXPECTED BEHAVIOR"));
}

TEST(Encoding, RoundTripsEveryRegisteredRecord) {
  Init();
  EXPECT_THAT(RegisteredNames(),
              ElementsAre("*rpcdriver.RPCFlags", "*cwkflag.IntFlag", "*cwkflag.StringFlag",
                          "*cwkflag.StringSliceFlag", "*cwkflag.BoolFlag"));

  cwkflag::StringSliceFlag slice;
  slice.Name = "engine-opt";
  slice.Usage = "options";
  slice.EnvVar = "ENGINE_OPT";
  slice.Value = {"x=1"};
  cwkflag::IntFlag n;
  n.Name = "memory";
  n.Value = -5;
  cwkflag::BoolFlag b;
  b.Name = "debug";

  auto bytes = Encode(Sample());
  ASSERT_TRUE(bytes);
  auto back = Decode(*bytes);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(std::get<RPCFlags>(*back).Values, Sample().Values);

  auto s = Decode(*Encode(slice));
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<cwkflag::StringSliceFlag>(*s).EnvVar, "ENGINE_OPT");
  EXPECT_THAT(std::get<cwkflag::StringSliceFlag>(*s).Value, ElementsAre("x=1"));
  auto i = Decode(*Encode(n));
  ASSERT_TRUE(i);
  EXPECT_EQ(std::get<cwkflag::IntFlag>(*i).Value, -5);
  auto d = Decode(*Encode(b));
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<cwkflag::BoolFlag>(*d).Name, "debug");

  // The registered name travels in the value.
  auto j = nlohmann::json::from_cbor(*Encode(n));
  EXPECT_EQ(j["type"], "*cwkflag.IntFlag");
}

TEST(Encoding, BrokenInputIsAnError) {
  Init();
  const std::vector<uint8_t> garbage = {0xff, 0x00, 0x13};
  EXPECT_FALSE(Decode(garbage));
  auto unknown = nlohmann::json::to_cbor({{"type", "*other.Thing"}, {"value", 1}});
  auto r = Decode(unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "decode driver option: type *other.Thing not registered");
  auto wrong = nlohmann::json::to_cbor({{"type", "*cwkflag.IntFlag"}, {"value", {{"Name", 3}}}});
  EXPECT_FALSE(Decode(wrong));
  EXPECT_FALSE(Decode({}));
}

TEST(Encoding, DeepNestingFromAPeerIsAnError) {
  Init();
  // Options whose one value is an integer, the last byte; in its place go
  // 200,000 nested one-element arrays around it.
  auto bytes = nlohmann::json::to_cbor(
      {{"type", "*rpcdriver.RPCFlags"}, {"value", {{"Values", {{"opt", 0}}}}}});
  ASSERT_EQ(bytes.back(), 0x00);
  bytes.pop_back();
  bytes.insert(bytes.end(), 200000, 0x81);
  bytes.push_back(0x00);
  auto r = Decode(bytes);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("nested"));
}

// Options whose one value is the integer 0, the last byte of the encoding,
// with `value` in its place.
std::vector<uint8_t> OptionsWith(const std::vector<uint8_t>& value) {
  auto bytes = nlohmann::json::to_cbor(
      {{"type", "*rpcdriver.RPCFlags"}, {"value", {{"Values", {{"opt", 0}}}}}});
  bytes.pop_back();
  bytes.insert(bytes.end(), value.begin(), value.end());
  return bytes;
}

TEST(Encoding, WhatThePeerCannotMeanIsAnErrorNotAnotherValue) {
  Init();
  struct Case {
    const char* name;
    std::vector<uint8_t> value;
  };
  const Case kCases[] = {
      {"texts of indefinite length inside one another", std::vector<uint8_t>(100000, 0x7f)},
      {"byte strings of indefinite length inside one another", std::vector<uint8_t>(100000, 0x5f)},
      {"-2^64", {0x3b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"-2^63-1", {0x3b, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = Decode(OptionsWith(c.value));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), StartsWith("decode driver option: "));
  }
  // The lowest integer there is still comes through.
  auto lowest = Decode(OptionsWith({0x3b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  ASSERT_TRUE(lowest) << lowest.error().Text();
  EXPECT_EQ(std::get<RPCFlags>(*lowest).Int("opt"), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace castwick::rpc
