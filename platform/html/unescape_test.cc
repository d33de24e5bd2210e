#include "platform/html/unescape.h"

#include <gtest/gtest.h>

namespace platform::html {
namespace {

TEST(Unescape, DecodesReferences) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain text", "plain text"},
      {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&#39;", "a & b <c> \"d\" 'e'"},
      {"&eacute;t&eacute; &copy; &nbsp;|&yuml;", "été © \u00a0|ÿ"},
      {"&Omega;&thetasym;&hellip;&euro;&diams;&rArr;&lowast;", "Ωϑ…€♦⇒∗"},
      {"&#65;&#x42;&#X43;&#0068;", "ABCD"},
      {"&#128512;&#x1F600;", "😀😀"},
      {"&#65 and &#x42z", "A and Bz"},  // numeric needs no ';'
      {"&#0;&#xD800;&#1114112;&#99999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&#x80;&#150;&#x9F;", "€–Ÿ"},                 // read as Windows-1252
      {"&copy2024 &ampx &notit;", "©2024 &x ¬it;"},  // legacy names without ';'
      {"&hellip &unknown; &; & &# &#x; &#;", "&hellip &unknown; &; & &# &#x; &#;"},
      {"&amp;amp; &&amp;", "&amp; &&"},  // one pass only
  };
  for (const auto& c : cases) EXPECT_EQ(Unescape(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace platform::html
