#include "dockerclient/escape.h"

#include <cctype>

namespace castwick::dockerclient {
namespace {

std::string Escape(std::string_view s, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (query && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return Escape(s, true); }
std::string PathEscape(std::string_view s) {
  // Left as they are, "." and ".." would be steps in the path that the
  // client's library or the engine's router resolves.
  if (s == "." || s == "..") return s.size() == 1 ? "%2E" : "%2E%2E";
  return Escape(s, false);
}

}  // namespace castwick::dockerclient
