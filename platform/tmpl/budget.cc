#include "platform/tmpl/budget.h"

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platform::tmpl {
namespace {

// & < > " ' and NUL as &amp; &lt; &gt; &#34; &#39; and U+FFFD.
std::string_view HTMLEscape(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '\0':
      return "\uFFFD";
    default:
      return {};
  }
}

// Backslash escapes safe inside JavaScript strings and HTML script blocks.
std::string_view JSEscape(char c, char (&buf)[8]) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\'':
      return "\\'";
    case '"':
      return "\\\"";
    case '<':
      return "\\u003C";
    case '>':
      return "\\u003E";
    case '&':
      return "\\u0026";
    case '=':
      return "\\u003D";
    default: {
      auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u != 0x7F) return {};
      auto end = fmt::format_to(buf, "\\u{:04X}", u);
      return {buf, static_cast<size_t>(end - buf)};
    }
  }
}

// The form-encoding of a URL query value (blank as '+').
std::string_view URLQueryEscape(char c, char (&buf)[8]) {
  auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') return {};
  if (c == ' ') return "+";
  auto end = fmt::format_to(buf, "%{:02X}", u);
  return {buf, static_cast<size_t>(end - buf)};
}

}  // namespace

void Text::Append(std::string_view s) {
  if (escape_ == Escape::kNone) {
    budget_.Charge(s.size());
    s_.append(s);
    return;
  }
  // Runs of bytes that need no escape go in whole.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char buf[8];
    std::string_view e = escape_ == Escape::kHTML ? HTMLEscape(s[i])
                         : escape_ == Escape::kJS ? JSEscape(s[i], buf)
                                                  : URLQueryEscape(s[i], buf);
    if (e.empty()) continue;
    budget_.Charge(i - run + e.size());
    s_.append(s.substr(run, i - run));
    s_.append(e);
    run = i + 1;
  }
  budget_.Charge(s.size() - run);
  s_.append(s.substr(run));
}

void Text::Append(size_t n, char c) {
  if (escape_ == Escape::kNone) {
    budget_.Charge(n);
    s_.append(n, c);
    return;
  }
  for (size_t i = 0; i < n; i++) Push(c);
}

size_t Weight(const Value& v, size_t limit) {
  // Every JSON node is a small record; texts and keys add their bytes. The
  // walk keeps one iterator a level, since data may nest deeper than
  // recursion should go.
  constexpr size_t kNode = sizeof(Value);
  constexpr size_t kEntry = 48;  // the tree node of a map entry, beside its value
  struct Level {
    Value::const_iterator it;
    Value::const_iterator end;
    bool object;
  };
  auto own = [](const Value& e) {
    return kNode + (e.is_string() ? e.get_ref<const std::string&>().size() : 0);
  };
  size_t total = own(v);
  std::vector<Level> levels;
  if (v.is_structured()) levels.push_back({v.cbegin(), v.cend(), v.is_object()});
  while (!levels.empty() && total <= limit) {
    Level& l = levels.back();
    if (l.it == l.end) {
      levels.pop_back();
      continue;
    }
    const Value& e = *l.it;
    if (l.object) total += kEntry + l.it.key().size();
    ++l.it;
    total += own(e);
    if (e.is_structured() && !e.empty()) levels.push_back({e.cbegin(), e.cend(), e.is_object()});
  }
  return total;
}

}  // namespace platform::tmpl
