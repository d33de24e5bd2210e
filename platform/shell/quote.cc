/*
 * Escapes text for the shell in two ways: a whole word in single quotes, or backslashes for use
 * between double quotes.
 */
#include "platform/shell/quote.h"

#include <algorithm>

namespace platform::shell {
namespace {

bool Plain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string Quote(std::string_view s) {
  // all_of is true for an empty range, so the empty text needs its own test to get its quotes.
  if (!s.empty() && std::all_of(s.begin(), s.end(), Plain)) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string QuoteInDouble(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '$' || c == '`' || c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace platform::shell
