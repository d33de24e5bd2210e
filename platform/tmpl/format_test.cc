/*
 * Checks the exact text that value formatting, Sprint, Sprintln and Sprintf produce, from tables
 * of inputs and expected strings. The helpers take whole values, build the pointer list the
 * library wants and collect the output in a string, so each test compares plain strings. Good
 * input, faulty formats and long quoted texts are tested apart.
 */
#include "platform/tmpl/format.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/quote.h"

namespace platform::tmpl {
namespace {

// The formatting functions over whole values, with no budget to speak of.
std::string Made(const std::vector<Value>& values, void (*fill)(Text&, const Args&)) {
  // The operands are pointers into `values`, so the caller's vector has to stay alive and
  // unchanged until `fill` returns.
  Args args;
  for (const Value& v : values) args.push_back(&v);
  std::string s;
  Budget unbounded(SIZE_MAX);
  Text out(s, unbounded);
  fill(out, args);
  return s;
}
// The tmpl:: prefix selects the library's function; the bare name would find this wrapper, which
// hides it.
std::string Sprint(const std::vector<Value>& values) { return Made(values, tmpl::Sprint); }
std::string Sprintln(const std::vector<Value>& values) { return Made(values, tmpl::Sprintln); }
std::string Sprintf(std::string_view format, const std::vector<Value>& values) {
  Args args;
  for (const Value& v : values) args.push_back(&v);
  std::string s;
  Budget unbounded(SIZE_MAX);
  Text out(s, unbounded);
  tmpl::Sprintf(out, format, args);
  return s;
}

// Plain notation ends between 100000 and 1e6 at the top and between 0.0001 and 0.00001 at the
// bottom. The largest unsigned value shows that integers do not pass through a signed type, which
// would print -1.
TEST(Format, ValuesPrintInTheirUsualForms) {
  struct {
    Value v;
    const char* want;
  } cases[] = {
      {Value(42), "42"},
      {Value(-7), "-7"},
      {Value(18446744073709551615u), "18446744073709551615"},
      {Value(1.5), "1.5"},
      {Value(0.1), "0.1"},
      {Value(100000.0), "100000"},
      {Value(1e6), "1e+06"},
      {Value(123456789.0), "1.23456789e+08"},
      {Value(0.0001), "0.0001"},
      {Value(0.00001), "1e-05"},
      {Value(-2.0), "-2"},
      {Value(true), "true"},
      {Value(nullptr), "<nil>"},
      {Value("text"), "text"},
      {Value::parse(R"(["a", 1, null, [true]])"), "[a 1 <nil> [true]]"},
      {Value::parse(R"({"b": {"c": []}, "a": "x"})"), "map[a:x b:map[c:[]]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.v), c.want) << c.v.dump();
}

// Some cases hang on one detail. "%.0d" of 0 prints nothing, and "%.2s" counts characters, so
// "éclair" gives "éc" though é takes two bytes. After "%[1]s" a plain "%s" goes on with operand 2,
// hence "b a b". A star takes its number from the operands: 4 and 1 make "   1".
TEST(Format, Sprintf) {
  struct {
    const char* format;
    std::vector<Value> args;
    const char* want;
  } cases[] = {
      {"%d|%5d|%-5d|%05d|%+d|%x|%X|%#x|%o|%#o|%O|%b|%c|%q|%U",
       {3, 42, 42, -42, 5, 255, 255, 255, 8, 8, 8, 5, 0x263A, 'x', 0x1F600},
       "3|   42|42   |-0042|+5|ff|FF|0xff|10|010|0o10|101|☺|'x'|U+1F600"},
      {"%.3d|%.0d|%8.3d", {7, 0, -7}, "007||    -007"},
      {"%f|%.2f|%8.3f|%-8.1f|%+.1e|%g|%.3g|%G|%e",
       {1.5, 3.14159, -2.5, 2.25, 12345.678, 1e21, 1234.5678, 1e-7, 1.0},
       "1.500000|3.14|  -2.500|2.2     |+1.2e+04|1e+21|1.23e+03|1E-07|1.000000e+00"},
      {"%s|%10s|%-6s|%.2s|%q|%x|% x|%v",
       {"go", "right", "left", "éclair", "a\"b\n", "hi", "hi", "v"},
       "go|     right|left  |éc|\"a\\\"b\\n\"|6869|68 69|v"},
      {"%v %d %s",
       {Value::parse("[1,2]"), Value::parse("[1,2]"), Value::parse(R"({"k":"v"})")},
       "[1 2] [1 2] map[k:v]"},
      {"%t %v %T %T %T",
       {false, nullptr, nullptr, Value::parse("[]"), Value::parse("{}")},
       "false <nil> <nil> []interface {} map[string]interface {}"},
      {"%#v %#v",
       {"s", Value::parse(R"({"a":[1,"b"]})")},
       "\"s\" map[string]interface {}{\"a\":[]interface {}{1, \"b\"}}"},
      {"%[2]s %[1]s %s", {"a", "b"}, "b a b"},
      {"%*d|%-*d|%.*f", {4, 1, 3, 2, 1, 3.14159}, "   1|2  |3.1"},
      {"100%%", {}, "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
}

// A fault never stops the formatting: a bad width "w" is used up and marked, and the 1 after it
// still prints.
TEST(Format, SprintfFaultsShowInTheText) {
  struct {
    const char* format;
    std::vector<Value> args;
    const char* want;
  } cases[] = {
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s", {5}, "%!s(int=5)"},
      {"%f", {5}, "%!f(int=5)"},
      {"%d", {nullptr}, "%!d(<nil>)"},
      {"%z", {1.5}, "%!z(float64=1.5)"},
      {"%s %s", {"a"}, "a %!s(MISSING)"},
      {"%s", {"a", 1, nullptr}, "a%!(EXTRA int=1, <nil>)"},
      {"%", {}, "%!(NOVERB)"},
      {"%[3]d", {1}, "%!d(BADINDEX)"},
      {"%*d", {"w", 1}, "%!(BADWIDTH)1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
}

// Long texts are quoted a piece at a time; no piece may split a character.
TEST(Format, QuotingLongTextsKeepsEveryCharacterWhole) {
  for (std::string_view unit :
       {"\xC3\xA9", "a\xF0\x9F\x98\x80", "ab\x80\x80\x80\x80\x80", "\xE2\x80", "\xC2\x85z"}) {
    // The leading x's shift the repeated unit against the places where pieces end, so that cuts
    // fall at different bytes of a character.
    for (size_t lead = 0; lead < 4; lead++) {
      std::string s(lead, 'x');
      while (s.size() < 10000) s += unit;
      EXPECT_EQ(Sprintf("%q", {s}), text::Quote(s)) << unit << " after " << lead;
    }
  }
}

// Only 1 and 2 are neighbours without a string among them, so Sprint puts its single blank there.
TEST(Format, PrintAndPrintlnSpacing) {
  EXPECT_EQ(Sprint({"a", 1, 2, "b", "c", 3.5}), "a1 2bc3.5");
  EXPECT_EQ(Sprintln({"a", 1, "b"}), "a 1 b\n");
}

}  // namespace
}  // namespace platform::tmpl
