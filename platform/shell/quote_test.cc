/*
 * Checks both quoting functions, partly against expected text and partly by letting /bin/sh parse
 * the result and comparing what it prints with the original value.
 */
#include "platform/shell/quote.h"

#include <cstdio>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace platform::shell {
namespace {

// What /bin/sh prints for `script`: the proof that a quoted value reaches the
// program as the bytes it was.
std::string ShellOutput(const std::string& script) {
  // popen passes cmd to a shell of its own, so the script is parsed twice; Quote keeps it one
  // argument until the inner sh reads it.
  std::string cmd = "/bin/sh -c " + Quote(script);
  FILE* p = ::popen(cmd.c_str(), "r");  // NOLINT(cert-env33-c): fixed program, quoted script
  if (p == nullptr) return "<popen failed>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(ShellQuoteTest, PlainValuesStayByteForByte) {
  for (std::string v : {"5.11.0-1025-generic", "registry.k8s.io/pause:3.9", "/var/run/x.sock",
                        "abc123", "a=b,c@d%e+f"}) {
    EXPECT_EQ(Quote(v), v);
    EXPECT_EQ(QuoteInDouble(v), v);
  }
}

TEST(ShellQuoteTest, AnyOtherValueReachesTheProgramUnchanged) {
  const std::string values[] = {"",           "a b",     "x'y",         "$(touch /tmp/no)",
                                "`id`",       "a;b|c&d", "line\nbreak", "back\\slash",
                                "\"quoted\"", "*",       "'",           "~root"};
  for (const std::string& v : values) {
    // With the format %s, printf adds no line end and does not read the value as a format, so the
    // output can be compared exactly.
    EXPECT_EQ(ShellOutput("printf %s " + Quote(v)), v) << v;
    EXPECT_EQ(ShellOutput("printf %s \"" + QuoteInDouble(v) + "\""), v) << v;
  }
}

TEST(ShellQuoteTest, SingleQuotesAreClosedAndReopened) {
  EXPECT_EQ(Quote("it's"), "'it'\\''s'");
  EXPECT_EQ(Quote(""), "''");
  // Four of the six input characters need a backslash, which makes ten.
  EXPECT_EQ(QuoteInDouble("a\"$b`\\"), "a\\\"\\$b\\`\\\\");
}

}  // namespace
}  // namespace platform::shell
