/*
 * Exercises the template engine from outside, through Parse, Execute and the text of their errors.
 * Most tests are tables of template text and expected output run through Render, which folds a
 * parse or execution error into the returned string, so one string comparison covers success and
 * both kinds of failure. The tables share the constant JSON value kData unless they bring their
 * own. The test of resource bounds runs its templates in a forked child and reads the results back
 * through a pipe, so a lowered memory limit or a crash stays out of the test process. The last
 * test feeds in damaged templates and accepts either an output or a well-formed error.
 */
#include "platform/tmpl/template.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::tmpl {
namespace {

// The output, or the parse or execution error marked as such.
std::string Render(std::string_view text, const Value& data = Value::object(), Options opts = {}) {
  // The fixed name "t" is why the expected errors throughout read "template: t:". `opts` is a
  // by-value parameter, so moving it here leaves the caller's options usable for the next row.
  auto t = Template::Parse("t", text, std::move(opts));
  if (!t) return "PARSE " + t.error().Text();
  auto r = t->Execute(data);
  if (!r) return "EXEC " + r.error().Text();
  return *r;
}

// Parsed while the program starts, so malformed JSON here would end the process before any test
// ran. The keys of "map" are out of order on purpose of the checks: output must come as alpha,
// mid, zeta. "big" has a decimal point, so it is a float and prints as 1e+06, while "count" is an
// integer. "none" is a null that exists, unlike ".missing", which has no key at all.
const Value kData = Value::parse(R"({
  "name": "node-1", "count": 3, "ratio": 1.5, "big": 1000000.0, "on": true, "off": false,
  "none": null, "empty": "", "list": ["a", "b", "c"], "nums": [3, 1, 2], "nolist": [],
  "map": {"zeta": 1, "alpha": 2, "mid": "x"},
  "nested": {"inner": {"deep": "bottom"}}, "html": "<a href=\"x\">&'</a>",
  "ports": [{"name": "http", "port": 80}, {"name": "https", "port": 443}]
})");

// Both members are C strings, so a row can't hold a NUL byte; the comparison with the rendered
// std::string is by content.
struct Case {
  const char* text;
  const char* want;
};

// EXPECT lets the remaining rows run after one fails, and the message carries the template because
// every row fails at the same source line. Options are left at their defaults, so a test that
// needs caller functions or HTML mode calls Render itself.
void Check(const std::vector<Case>& cases, const Value& data = kData) {
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.text, data), c.want) << "template: " << c.text;
  }
}

// Null has two forms here: an action that yields null prints "<no value>", while a null inside a
// printed map, or handed to print, shows as "<nil>". Integer constants take several bases: 0x1F is
// 31, and both 0o17 and 017 are octal, 1*8 + 7 = 15. A character constant prints as its number, so
// 'a' gives 97.
TEST(Template, PrintsValuesInTheirUsualForms) {
  Check({
      {"{{.name}}", "node-1"},
      {"{{.count}} {{.ratio}} {{.big}}", "3 1.5 1e+06"},
      {"{{.on}} {{.off}}", "true false"},
      {"{{.missing}}", "<no value>"},
      {"{{.none}}", "<no value>"},
      {"{{.missing.deeper}}", "<no value>"},
      {"{{.nested.inner.deep}}", "bottom"},
      {"{{.list}}", "[a b c]"},
      {"{{.map}}", "map[alpha:2 mid:x zeta:1]"},
      {"{{.ports}}", "[map[name:http port:80] map[name:https port:443]]"},
      {"{{.}}",
       "map[big:1e+06 count:3 empty: html:<a href=\"x\">&'</a> list:[a b c] map:map[alpha:2 "
       "mid:x zeta:1] name:node-1 nested:map[inner:map[deep:bottom]] nolist:[] none:<nil> "
       "nums:[3 1 2] off:false on:true ports:[map[name:http port:80] map[name:https "
       "port:443]] ratio:1.5]"},
      {"{{1}} {{-2}} {{0x1F}} {{0o17}} {{017}} {{1_000}} {{1.0}} {{2.5e3}} {{'a'}}",
       "1 -2 31 15 15 1000 1 2500 97"},
      {"{{\"q\\t\\\"x\\\"\"}} {{`raw\\n`}}", "q\t\"x\" raw\\n"},
      {"{{true}} {{print nil}}", "true <nil>"},
  });
}

TEST(Template, MissingKeyOfTopLevelMapPrintsNoValue) {
  // The nested braces build an object: nlohmann::json reads a list whose elements are all pairs
  // starting with a string as keys and values.
  EXPECT_EQ(Render("Exiting due to {{.fatal_code}}: {{.fatal_msg}}", {{"fatal_code", "X"}}),
            "Exiting due to X: <no value>");
  // Here the root itself is null rather than an object lacking the key, and a field of it must
  // still print as no value instead of failing.
  EXPECT_EQ(Render("{{.a}}", nullptr), "<no value>");
}

// `and` and `or` give back one of their operands, not a boolean: `and .on .name` prints node-1,
// and `or .off .empty .count` skips false and "" to print 3. Missing, null, false, "" and an empty
// list all count as false. Ranging over .map puts each value in the dot in key order, 2 for alpha,
// x for mid, 1 for zeta, hence "2x1". Inside a loop the dot is the element, so the root is reached
// through `$`.
TEST(Template, ControlStructures) {
  Check({
      {"{{if .on}}yes{{end}}", "yes"},
      {"{{if .off}}yes{{else}}no{{end}}", "no"},
      {"{{if .missing}}a{{else if .none}}b{{else if .count}}c{{else}}d{{end}}", "c"},
      {"{{if .empty}}a{{else if .nolist}}b{{else}}d{{end}}", "d"},
      {"{{if and .on .count}}both{{end}}{{if or .off .empty}}x{{else}}neither{{end}}",
       "bothneither"},
      {"{{and .on .name}} {{or .off .empty .count}} {{or .off}}", "node-1 3 false"},
      {"{{if not .off}}negated{{end}}", "negated"},
      {"{{with .nested.inner}}{{.deep}}{{end}}", "bottom"},
      {"{{with .missing}}x{{else}}none{{end}}", "none"},
      {"{{with .missing}}x{{else with .name}}{{.}}{{end}}", "node-1"},
      {"{{range .list}}[{{.}}]{{end}}", "[a][b][c]"},
      {"{{range $i, $e := .list}}{{$i}}={{$e}} {{end}}", "0=a 1=b 2=c "},
      {"{{range $e := .nums}}{{$e}}{{end}}", "312"},
      {"{{range $k, $v := .map}}{{$k}}:{{$v}},{{end}}", "alpha:2,mid:x,zeta:1,"},
      {"{{range .map}}{{.}}{{end}}", "2x1"},
      {"{{range .nolist}}x{{else}}empty{{end}}", "empty"},
      {"{{range .missing}}x{{else}}absent{{end}}", "absent"},
      {"{{range .none}}x{{else}}null{{end}}", "null"},
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range .list}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
      {"{{range .list}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac"},
      {"{{range .ports}}{{.name}}:{{.port}} {{$.name}};{{end}}",
       "http:80 node-1;https:443 node-1;"},
  });
}

// `=` changes the variable of the enclosing scope, so the second row prints 2 after the if. `:=`
// inside the branch declares a new variable that ends with the branch, so the third row prints 2
// inside and the outer 1 after it.
TEST(Template, VariablesAndScopes) {
  Check({
      {"{{$x := .name}}{{$x}}", "node-1"},
      {"{{$x := 1}}{{if .on}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{$x := 1}}{{if .on}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"{{with $p := index .ports 1}}{{$p.name}}{{end}}", "https"},
      {"{{$.name}}", "node-1"},
  });
  // Scopes are settled while parsing: the data is an empty object, so the branch would not even
  // run, yet the use of `$y` after its {{end}} is already a parse error.
  EXPECT_EQ(Render("{{if .on}}{{$y := 1}}{{end}}{{$y}}"),
            "PARSE template: t:1: undefined variable \"$y\"");
}

// A trim marker needs a blank between the dash and what follows: "{{- 3}}" trims and prints 3,
// while "{{-3}}" is the number -3. Trimming removes newlines too. In the last row it eats the
// newline before `range` and the one before `end`, so each turn writes "\n  - a" and the final
// newline comes from the text after the loop.
TEST(Template, TrimMarkersAndComments) {
  Check({
      {"a  {{- .name -}}  \n b", "anode-1b"},
      {"a {{- /* gone */ -}} b", "ab"},
      {"a{{/* a\nmulti-line comment */}}b", "ab"},
      {"{{- 3}}", "3"},
      {"{{-3}}", "-3"},
      {"x\n{{- range .list}}\n  - {{.}}\n{{- end}}\n", "x\n  - a\n  - b\n  - c\n"},
  });
}

// In the second row the piped 3 comes after "x", so %d meets the string and %s the integer; such a
// mismatch is written into the output as "%!d(string=x)" and isn't an error. print puts a space
// between two operands only when neither is a string, giving "a1 2b". The end index of slice is
// exclusive, so 0 to 4 of node-1 is "node". %05.1f rounds 3.14159 to 3.1 and pads with zeros to
// five characters.
TEST(Template, PipelinesAndFunctions) {
  Check({
      {"{{.name | printf \"%s!\"}}", "node-1!"},
      {"{{.count | printf \"%d-%s\" \"x\"}}", "%!d(string=x)-%!s(int=3)"},
      {"{{len .list}} {{len .map}} {{len .name}}", "3 3 6"},
      {"{{index .list 1}} {{index .map \"mid\"}} {{index .ports 1 \"port\"}}", "b x 443"},
      {"{{index .map \"nokey\"}}", "<no value>"},
      {"{{(index .ports 0).name}}", "http"},
      {"{{slice .name 0 4}} {{slice .list 1}}", "node [b c]"},
      {"{{eq .count 3}} {{eq .name \"a\" \"node-1\"}} {{ne .count 4}} {{eq .none nil}}",
       "true true true true"},
      {"{{lt 1 2}} {{le 2 2}} {{gt 1.5 1}} {{ge \"b\" \"a\"}} {{lt .count 2.5}}",
       "true true true true false"},
      {"{{print \"a\" 1 2 \"b\"}}|{{println 1 \"x\"}}|", "a1 2b|1 x\n|"},
      {"{{join \", \" .list}} {{.nums | join \"+\"}}", "a, b, c 3+1+2"},
      {"{{html .html}}", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;"},
      {"{{js \"it's <b>\"}}", "it\\'s \\u003Cb\\u003E"},
      {"{{urlquery \"a b&c=d/é\"}}", "a+b%26c%3Dd%2F%C3%A9"},
      {"{{printf \"%v|%5s|%-4d|%05.1f|%x|%q|%t|%T\" .list \"ab\" 7 3.14159 255 \"hi\" true "
       ".ratio}}",
       "[a b c]|   ab|7   |003.1|ff|\"hi\"|true|float64"},
  });
}

TEST(Template, CallerFunctionsAndDefinitions) {
  Options opts;
  // The piped value arrives last: `.empty | default "reg/"` calls this with {"reg/", ""}, and as
  // args[1] is empty the fallback args[0] is returned. For .name, args[1] is "node-1" and wins.
  opts.funcs["default"] = [](const std::vector<Value>& args) -> Result<Value> {
    if (args.size() != 2) return Error("want 2 arguments");
    if (args[1].is_string() && !args[1].get<std::string>().empty()) return args[1];
    return args[0];
  };
  opts.funcs["fail"] = [](const std::vector<Value>&) -> Result<Value> { return Error("boom"); };
  EXPECT_EQ(Render("{{.empty | default \"reg/\"}}{{.name | default \"x\"}}", kData, opts),
            "reg/node-1");
  EXPECT_EQ(Render("{{fail}}", kData, opts),
            "EXEC template: t:1:2: executing \"t\" at <fail>: error calling fail: boom");
  // A caller's function takes the place of a built-in of the same name.
  opts.funcs["len"] = [](const std::vector<Value>&) -> Result<Value> { return Value(42); };
  EXPECT_EQ(Render("{{len .list}}", kData, opts), "42");

  // The define writes nothing where it stands. Each {{template}} call runs the body with the list
  // element as its dot; a block, below, both defines its body and runs it on the spot.
  EXPECT_EQ(Render("{{define \"item\"}}<{{.}}>{{end}}{{range .list}}{{template \"item\" .}}{{end}}",
                   kData),
            "<a><b><c>");
  EXPECT_EQ(Render("{{block \"b\" .name}}[{{.}}]{{end}}", kData), "[node-1]");
}

TEST(Template, HtmlModeEscapesEveryPrintedValueButNotTheText) {
  Options opts;
  opts.html = true;
  // The "<no value>" of a missing key is a printed value like others and is escaped, while the
  // literal <p> tags pass through unchanged.
  EXPECT_EQ(Render("<p>{{.html}}</p>{{.missing}}", kData, opts),
            "<p>&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;</p>&lt;no value&gt;");
  EXPECT_EQ(Render("unix://{{.s}}\n", {{"s", "/run/a&b.sock"}}, opts),
            "unix:///run/a&amp;b.sock\n");
}

// Corners where the engine once parted from the language it implements: each
// row gives the output the language defines for it.
TEST(Template, CornersOfTheLanguage) {
  // "ln" holds a null inside a list, so that a null reached by index or range can be compared with
  // the plain field "n". The names q and X used below have no key, which covers missing values.
  const Value data = Value::parse(R"({"n": null, "m": {"a": 1}, "l": [1, -2], "ln": [null]})");
  Options opts;
  opts.funcs["mapOfThree"] = [](const std::vector<Value>&) -> Result<Value> {
    return Value{{"three", 3}};
  };
  // Copied after mapOfThree is registered, so rows in HTML mode can call it too. A function added
  // to `opts` below this point would not reach the copy.
  Options html = opts;
  html.html = true;
  // Each row carries its own data, because some need a null root. Columns in the expected errors
  // count from 0: in `{{$x := 1}}{{$x 2}}` the first action takes 11 characters and the next
  // opening braces 2 more, so the fault is at 1:13. An octal escape such as '\377' is 3*64 + 7*8 +
  // 7 = 255.
  struct {
    const char* text;
    Value data;
    const char* want;
    // Null means the plain `opts` above; the HTML row points at the local `html`, which outlives
    // the loop that reads it.
    const Options* opts = nullptr;
  } cases[] = {
      // A character constant is its code point; an escaped byte is its value.
      {R"({{'\xff'}} {{'\377'}} {{'\xC0'}} {{'\x80'}} {{'\x7f'}})", data, "255 255 192 128 127"},
      {R"({{'\u00ff'}} {{'é'}} {{'\U0001F600'}} {{'\''}} {{'"'}})", data, "255 233 128512 39 34"},
      {"{{'\xff'}}", data, "65533"},  // a raw byte that is not UTF-8
      // eq and ne take null and missing values against anything.
      {"{{eq .n .m}}|{{ne .q .l}}|{{eq .m nil}}", data, "false|true|false"},
      {"{{eq nil nil}} {{eq .n nil}} {{eq .q nil}} {{eq .n .q}} {{ne .l nil}} {{eq 1 nil 1}}", data,
       "true true true true true true"},
      {"{{if ne .m nil}}set{{end}}", data, "set"},
      {"{{eq .m .m}}", data,
       "EXEC template: t:1:2: executing \"t\" at <eq>: error calling eq: non-comparable type "
       "map[a:1]: map[string]interface {}"},
      {"{{ne .m .l}}", data,
       "EXEC template: t:1:2: executing \"t\" at <ne>: error calling ne: non-comparable types "
       "map[a:1]: map[string]interface {}, []interface {}: [1 -2]"},
      {"{{eq .m 1}}", data,
       "EXEC template: t:1:2: executing \"t\" at <eq>: error calling eq: incompatible types for "
       "comparison"},
      // A null that a pipeline ends with prints as no value.
      {"{{.n}}|{{index .ln 0}}|{{range .ln}}{{.}}{{end}}|{{$x := .n}}{{$x}}", data,
       "<no value>|<no value>|<no value>|<no value>"},
      {"{{.}}|{{$}}", nullptr, "<no value>|<no value>"},
      {"{{html .n}} {{urlquery .n}} {{html 1 .n}}", data,
       "&lt;no value&gt; %3Cno+value%3E 1&lt;no value&gt;"},
      {"{{.n}}", data, "&lt;no value&gt;", &html},
      // Inside other values, and as an operand of print, null stays nil.
      {"{{.ln}} {{print .n}} {{printf \"%v\" .n}} {{.n | print}}", data,
       "[<nil>] <nil> <nil> <nil>"},
      // Arguments to a field of no value give no value.
      {"{{.q.x 1}}|{{$.q.x 1}}", data, "<no value>|<no value>"},
      {"{{.X|.Y}}", nullptr, "<no value>"},
      {"{{.m.a 1}}", data,
       "EXEC template: t:1:2: executing \"t\" at <.m.a>: a is not a method but has arguments"},
      {"{{$x := 1}}{{$x 2}}", data,
       "EXEC template: t:1:13: executing \"t\" at <$x>: can't give argument to non-function $x"},
      // A field of a function's result.
      {"{{mapOfThree.three}} {{(mapOfThree).three}} {{print mapOfThree.three}} "
       "{{mapOfThree.nope}}",
       data, "3 3 3 <no value>"},
      {"{{mapOfThree.three 1}}", data,
       "EXEC template: t:1:2: executing \"t\" at <mapOfThree.three>: three is not a method but "
       "has arguments"},
      {"{{\"a\".x}}", data, "PARSE template: t:1: unexpected . after term \"\\\"a\\\"\""},
      {"{{nil.x}}", data, "PARSE template: t:1: unexpected . after term \"nil\""},
      // The plus flag does not change %v.
      {"{{printf \"%+v %+v %+v %+v %+v\" 1 -1 1.5 .m .l}}", data, "1 -1 1.5 map[a:1] [1 -2]"},
      {"{{printf \"%+d %+.1f\" 1 1.5}}", data, "+1 +1.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.text, c.data, c.opts ? *c.opts : opts), c.want) << "template: " << c.text;
  }
}

// An else-if chain is a sequence, not nesting: it is as long as it likes.
TEST(Template, ElseIfChainsHaveNoDepth) {
  // Another test here requires 5000 nested ifs to be refused, so a chain of 5000 branches passes
  // only if `else if` doesn't count as nesting.
  for (int branches : {101, 150, 5000}) {
    std::string text = "{{if eq .k 0}}b0";
    // fmt turns a doubled brace into one, so four braces leave the two the template needs: i = 1
    // appends "{{else if eq .k 1}}b1".
    for (int i = 1; i < branches; i++) text += fmt::format("{{{{else if eq .k {}}}}}b{}", i, i);
    text += "{{else}}none{{end}}";
    // Choosing the last branch makes every earlier condition be evaluated and fail first. The -1
    // below matches no branch and must fall through to the else.
    EXPECT_EQ(Render(text, {{"k", branches - 1}}), fmt::format("b{}", branches - 1)) << branches;
    EXPECT_EQ(Render(text, {{"k", -1}}), "none") << branches;
    // Variables of earlier branches stay visible in later ones.
    EXPECT_EQ(Render("{{if $a := .x}}{{else if $b := .k}}{{$a}}-{{$b}}{{end}}", {{"k", 2}}),
              "<no value>-2");
  }
}

// Parse errors name the line but no column, unlike execution errors. Parse is called directly, so
// the expected texts lack the prefix Render adds.
TEST(Template, ParseFaultsAreErrorsWithNameAndLine) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"x {{", "template: t:1: unclosed action"},
      {"a\n{{.x", "template: t:2: unclosed action"},
      {"{{if .x}}", "template: t:1: unexpected EOF"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{nosuch 1}}", "template: t:1: function \"nosuch\" not defined"},
      {"{{$u}}", "template: t:1: undefined variable \"$u\""},
      {"{{range}}{{end}}", "template: t:1: missing value for range"},
      {"{{\"open}}", "template: t:1: unterminated quoted string"},
      {"{{/* open", "template: t:1: unclosed comment"},
      {"{{(1}}", "template: t:1: unclosed left paren"},
      {"{{1)}}", "template: t:1: unexpected right paren"},
      {"{{3k}}", "template: t:1: bad number syntax: \"3k\""},
      {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"{{.a | 3}}", "template: t:1: non executable command in pipeline stage 2"},
      {"{{.a |}}", "template: t:1: missing command after |"},
      {"{{!}}", "template: t:1: bad character U+0021 '!'"},
      {"{{}}", "template: t:1: missing value for command"},
  };
  for (const auto& c : cases) {
    auto t = Template::Parse("t", c.text);
    // ASSERT leaves the test at once if a template parses, since the next line reads an error that
    // would not be there.
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().Text(), c.want) << c.text;
  }
}

TEST(Template, ExecutionFaultsNameTheAction) {
  Check({
      {"{{.name.first}}",
       "EXEC template: t:1:2: executing \"t\" at <.name.first>: can't evaluate field first in "
       "type string"},
      {"{{index .list 5}}",
       "EXEC template: t:1:2: executing \"t\" at <index>: error calling index: index out of "
       "range: 5"},
      {"\n{{template \"nope\"}}",
       "EXEC template: t:2:0: executing \"t\" at <{{template \"nope\"}}>: no such template "
       "\"nope\""},
      {"{{range .name}}{{end}}",
       "EXEC template: t:1:0: executing \"t\" at <{{range .name}}>: range can't iterate over "
       "node-1"},
      {"{{not}}",
       "EXEC template: t:1:2: executing \"t\" at <not>: wrong number of args for not: want 1 got "
       "0"},
      {"{{eq .name 1}}",
       "EXEC template: t:1:2: executing \"t\" at <eq>: error calling eq: incompatible types for "
       "comparison"},
      {"{{\"a\" 1}}",
       "EXEC template: t:1:2: executing \"t\" at <\"a\">: can't give argument to non-function "
       "\"a\""},
  });
}

TEST(Template, HostileTemplatesFailInsteadOfExhaustingTheProcess) {
  // Nesting deeper than the parser allows.
  std::string deep;
  // None of these ifs is closed, so the parser has to stop on depth before it reaches the end of
  // the text and complains of that instead.
  for (int i = 0; i < 5000; i++) deep += "{{if 1}}";
  auto t = Template::Parse("t", deep);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().Text().find("too deeply nested"), std::string::npos);
  std::string parens(5000, '(');
  EXPECT_FALSE(Template::Parse("t", "{{" + parens));

  // Unbounded recursion through a definition.
  EXPECT_NE(Render("{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}")
                .find("exceeded maximum template depth"),
            std::string::npos);
  // Loops that would not end in reasonable time, and output without bound.
  EXPECT_NE(Render("{{range 1000000000000}}{{end}}").find("too many steps"), std::string::npos);
  // The format asks for a number padded with zeros to 1,000,000 digits. It is made once and
  // printed repeatedly, so the output bound is what trips: 16 turns write 16,000,000 bytes, the
  // 17th passes 16 MiB (16,777,216), long before turn 200.
  EXPECT_NE(Render("{{$s := printf \"%01000000d\" 0}}{{range 200}}{{$s}}{{end}}")
                .find("output is too large"),
            std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces these sanitizers with predefined macros, Clang through __has_feature. The second
// test is nested in its own #if because a preprocessor without __has_feature can't parse its call,
// even behind a defined() check on the same line.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Used to build long argument lists, so `s` brings its own leading space: " $a" ten times gives
// ten operands. A count of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Templates made to exhaust the process, each small, run in a child whose
// address space is capped at 256 MiB: every one must end with its error in
// under 10 s, and an allocation that fails must be an error too. Under the
// sanitizers, which reserve more address space than that, the child runs
// without the cap and skips the allocation that only the cap makes fail.
TEST(Template, BoundsHoldUnderAnAddressSpaceCap) {
  // Has to leave room for the 32 MiB of values and 16 MiB of output that Execute may use, yet stay
  // below the 1 GiB that the `huge` function asks for.
  constexpr rlim_t kCap = 256u << 20;
  const char* kValues = "values are too large";
  // Makes a value of 9,000,000 bytes from a few characters of template. Three of that size fit in
  // the 32 MiB (33,554,432 bytes) allowance and a fourth doesn't, so loops that remake it fail
  // within a few turns.
  const std::string big = R"({{$a := printf "%9000000d" 1}})";
  // As dense a template as the text limit lets through, each action a print.
  std::string longest = big;
  while (longest.size() + 6 <= (1u << 20)) longest += "{{$a}}";
  // Pads to exactly 1 MiB. This text must parse and fail only on its output, while the row that
  // adds one more space must be refused by the parser, so the two rows check both sides of the
  // limit.
  longest.append((1u << 20) - longest.size(), ' ');
  // Thousands of variables, the first of them read in a loop.
  std::string vars;
  // Yields actions such as "{{$v00000 := 0}}", 20 characters at most, so 40000 of them take no
  // more than 800,000 bytes and stay under the 1 MiB limit on text.
  for (int i = 0; i < 40000; i++) vars += fmt::format("{{{{$v{:05} := {}}}}}", i, i);
  // `want` is a part of the error, not the whole. `name` must hold no tab or newline, since the
  // child's report uses them as separators.
  struct Bound {
    const char* name;
    std::string text;
    const char* want;
    bool html = false;
    bool needs_cap = false;
  } bounds[] = {
      // The issue's two: values that grow tenfold a round, and a loop that
      // makes and drops 9 MB a turn.
      {"print tenfold",
       big + "{{$b := print" + Repeat(" $a", 10) + "}}{{$c := print" + Repeat(" $b", 10) +
           "}}{{len $c}}",
       kValues},
      {"made and dropped", R"({{range 1000000}}{{$x := printf "%9000000d" 1}}{{end}})", kValues},
      {"println", big + "{{range 100}}{{$x := println $a $a}}{{end}}", kValues},
      {"html", big + "{{range 100}}{{$x := html $a \"<\"}}{{end}}", kValues},
      {"js", big + "{{range 100}}{{$x := js $a}}{{end}}", kValues},
      {"urlquery", big + "{{range 100}}{{$x := urlquery $a}}{{end}}", kValues},
      {"slice", big + "{{range 100}}{{$x := slice $a 1}}{{end}}", kValues},
      {"join", big + "{{range 100}}{{$x := join $a $.list}}{{end}}", kValues},
      {"index copies", big + "{{$l := print $a}}{{range 100}}{{$x := index $ \"list\"}}{{end}}",
       kValues},
      {"quoted", big + "{{range 100}}{{$x := printf \"%q\" $a}}{{end}}", kValues},
      {"caller's function", "{{$a := \"x\"}}{{range 100}}{{$a = twice $a}}{{end}}", kValues},
      {"compared", big + "{{range 1000000}}{{if eq $a $a}}{{end}}{{end}}", kValues},
      {"format read",
       R"({{$f := printf "%9000000s" "%"}}{{range 1000000}}{{$x := printf $f}}{{end}})", kValues},
      {"operands", "{{range 1000000}}{{and" + Repeat(" 1", 1000) + "}}{{end}}", "too many steps"},
      {"fields", "{{range 1000000}}{{if $.m.a.b.c.nope}}{{end}}{{end}}", "too many steps"},
      {"variables", vars + "{{range 1000000}}{{$v00000}}{{end}}", "too many steps"},
      {"longest text", longest, "output is too large"},
      {"text too long", longest + " ", "template is too large"},
      {"output", big + "{{range 100}}{{$a}}{{end}}", "output is too large"},
      {"output escaped", big + "{{range 100}}{{$a}}{{end}}", "output is too large", true},
      {"allocation fails", "{{huge}}", "out of memory", false, true},
  };

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A child is needed because the lowered limit applies to a whole process, and an unprivileged
  // one can't raise its hard limit again. It also turns a crash into an exit status that the
  // parent can check.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    rlimit cap{kCap, kCap};
    // The child leaves by _exit on every path: returning, as an ASSERT would, would carry it on
    // into the rest of the test run, and a normal exit would flush output buffers copied from the
    // parent. Codes 2 and 3 tell a refused limit from a failed write.
    if (!kSanitized && setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
    Options opts;
    // Doubles its argument. Starting from "x", the 25th call alone would return 2^25 = 33,554,432
    // bytes, the entire allowance for values, so the loop can't reach its 100 turns.
    opts.funcs["twice"] = [](const std::vector<Value>& args) -> Result<Value> {
      return Value(args.at(0).get<std::string>() + args.at(0).get<std::string>());
    };
    // Asks for 1 GiB, which can't fit under the cap, so the string's constructor throws
    // std::bad_alloc; Execute has to turn that into its "out of memory" error. Without the cap the
    // allocation could succeed, hence `needs_cap` on its row.
    opts.funcs["huge"] = [](const std::vector<Value>&) -> Result<Value> {
      return Value(std::string(size_t{1} << 30, 'x'));
    };
    Value data = {{"list", Value::array()}, {"m", {{"a", {{"b", {{"c", {{"d", 1}}}}}}}}}};
    // A list of about 1 MB, so that copying it with `index $ "list"` soon adds up, and joining it
    // with the 9 MB separator would take 999 * 9 MB, which must be refused before it is built.
    for (int i = 0; i < 1000; i++) data["list"].push_back(std::string(1000, 'e'));
    for (const Bound& b : bounds) {
      if (b.needs_cap && kSanitized) continue;
      Options o = opts;
      o.html = b.html;
      auto start = std::chrono::steady_clock::now();
      std::string got = Render(b.text, data, o);
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // One line per row: name, seconds, result. Cutting the result at 300 characters keeps the
      // report small even if a template wrongly succeeds with megabytes of output.
      std::string line = fmt::format("{}\t{:.3f}\t{}\n", b.name, secs, got.substr(0, 300));
      if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::string line = fmt::format("peak\t{}\n", usage.ru_maxrss);
    if (write(fds[1], line.data(), line.size()) < 0) _exit(3);
    _exit(0);
  }
  // The parent must drop its own copy of the write end, or read would never see the end of the
  // pipe and the loop below would hang.
  close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waited for only after the pipe is drained. The other way round, a child blocked on a full pipe
  // would never exit and both processes would wait for ever.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                             << report;

  std::istringstream lines(report);
  std::string line;
  size_t seen = 0;
  for (const Bound& b : bounds) {
    // Must skip exactly the rows the child skipped, as report lines are matched to rows by order
    // alone.
    if (b.needs_cap && kSanitized) continue;
    ASSERT_TRUE(std::getline(lines, line)) << report;
    std::istringstream fields(line);
    std::string name, secs, got;
    std::getline(fields, name, '\t');
    std::getline(fields, secs, '\t');
    // Read to the end of the line, so a tab within the error text stays part of it.
    std::getline(fields, got);
    EXPECT_EQ(name, b.name);
    // The prefix proves that the row ended in an error, not in output that happens to contain the
    // wanted words. Both kinds are allowed because the over-long text fails in Parse and the
    // others in Execute.
    EXPECT_TRUE(got.starts_with("EXEC template: t:") || got.starts_with("PARSE template: t:"))
        << b.name << ": " << got;
    EXPECT_NE(got.find(b.want), std::string::npos) << b.name << ": " << got;
    EXPECT_LT(std::stod(secs), 10.0) << b.name;
    std::printf("%-18s %7ss  %s\n", name.c_str(), secs.c_str(), got.substr(0, 120).c_str());
    seen++;
  }
  // What remains is the child's last line, its peak resident size, which Linux gives in KiB.
  ASSERT_TRUE(std::getline(lines, line));
  std::printf("%s KiB at most, %s\n", line.c_str(),
              kSanitized ? "uncapped" : fmt::format("under a cap of {} MiB", kCap >> 20).c_str());
  // The 1 is the number of rows marked `needs_cap`; marking another one means changing it here.
  EXPECT_EQ(seen, std::size(bounds) - (kSanitized ? 1 : 0));
}

TEST(Template, NeverCrashesOnMangledInput) {
  // Every prefix and a byte-flipped copy of a template that uses most of
  // the language: each either parses and executes or fails with an error.
  const std::string text =
      "{{- /* c */ -}}{{define \"x\"}}{{.}}{{end}}{{range $i, $e := .list}}{{if eq $i 1}}"
      "{{break}}{{else if lt $i 0}}{{continue}}{{end}}{{template \"x\" $e}}{{end}}"
      "{{with $v := index .map \"mid\"}}{{printf \"%q %5.2f %[1]s\" $v 1.5}}{{end}}"
      "{{(len .name) | print `r` 'c' 0x1p4 -1e3}}";
  // An empty `fault` stands for success, whose output is dropped unchecked: damaged text may still
  // be a valid template. Only the start of an error is tested, as its line and wording vary with
  // the damage.
  auto try_one = [](const std::string& s) {
    auto t = Template::Parse("t", s);
    std::string fault;
    if (!t) {
      fault = t.error().Text();
    } else if (auto r = t->Execute(kData); !r) {
      fault = r.error().Text();
    }
    if (!fault.empty()) {
      EXPECT_TRUE(fault.starts_with("template: t")) << s << " -> " << fault;
    }
  };
  // Runs up to and including the full length, so the undamaged template is tried as well.
  for (size_t n = 0; n <= text.size(); n++) {
    try_one(text.substr(0, n));
    // The characters that open, close or separate parts of the language, plus NUL, which reaches
    // Parse intact because a std::string carries its length.
    for (char c : {'{', '}', '(', ')', '"', '$', '|', '-', '\0'}) {
      std::string m = text;
      // The remainder keeps the index in range on the last turn, when n equals the size and wraps
      // to 0.
      m[n % m.size()] = c;
      try_one(m);
    }
  }
}

}  // namespace
}  // namespace platform::tmpl
