#include "platform/tmpl/literal.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"

namespace platform::tmpl {
namespace {

// One UTF-8 sequence at the start of s (a lone byte counts as itself).
size_t DecodeOne(const std::string& s, uint32_t& cp) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (n > s.size()) return 1;
  cp = n == 1 ? c : c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return n;
}

}  // namespace

bool Unquote(std::string_view lit, std::string& out) {
  char q = lit.front();
  std::string_view s = lit.substr(1, lit.size() - 2);
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == q) return false;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    char e = s[i];
    auto hex = [&](size_t n, uint32_t& v) {
      v = 0;
      for (size_t k = 1; k <= n; k++) {
        if (i + k >= s.size()) return false;
        char h = s[i + k];
        int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                            : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
      }
      i += n;
      return true;
    };
    uint32_t v = 0;
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\'':
      case '"':
        if (e != q) return false;
        out.push_back(e);
        break;
      case 'x':
        if (!hex(2, v)) return false;
        out.push_back(static_cast<char>(v));
        break;
      case 'u':
        if (!hex(4, v)) return false;
        text::AppendRune(out, v);
        break;
      case 'U':
        if (!hex(8, v)) return false;
        if (v > 0x10FFFF) return false;
        text::AppendRune(out, v);
        break;
      default:
        if (e >= '0' && e <= '7') {
          if (i + 2 >= s.size()) return false;
          v = 0;
          for (size_t k = 0; k < 3; k++) {
            char o = s[i + k];
            if (o < '0' || o > '7') return false;
            v = v * 8 + static_cast<uint32_t>(o - '0');
          }
          if (v > 255) return false;
          out.push_back(static_cast<char>(v));
          i += 2;
          break;
        }
        return false;
    }
  }
  return true;
}

bool CharValue(std::string_view lit, Value& out) {
  std::string s;
  if (!Unquote(lit, s)) return false;
  uint32_t cp = 0;
  size_t n = DecodeOne(s, cp);
  if (n == 0 || n != s.size()) return false;
  out = static_cast<int64_t>(cp);
  return true;
}

bool NumberValue(std::string_view text, Value& out) {
  if (text.ends_with("i")) return false;  // complex numbers are not supported
  if (text.front() == '_' || text.back() == '_' || text.find("__") != std::string_view::npos) {
    return false;
  }
  std::string s;
  for (char c : text) {
    if (c != '_') s.push_back(c);
  }
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  int base = 10;
  std::string_view body = digits;
  if (body.size() > 1 && body[0] == '0') {
    char p = body[1];
    if (p == 'x' || p == 'X') {
      base = 16;
    } else if (p == 'o' || p == 'O') {
      base = 8;
    } else if (p == 'b' || p == 'B') {
      base = 2;
    }
    if (base != 10) {
      body.remove_prefix(2);
    } else if (body.find_first_not_of("01234567") == std::string_view::npos) {
      base = 8;
      body.remove_prefix(1);
    }
  }
  uint64_t u = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), u, base);
  bool whole = !body.empty() && end == body.data() + body.size();
  if (whole && ec == std::errc()) {
    constexpr uint64_t kMaxSigned = static_cast<uint64_t>(INT64_MAX);
    if (!negative && u <= kMaxSigned) {
      out = static_cast<int64_t>(u);
    } else if (!negative) {
      out = u;
    } else if (u <= kMaxSigned + 1) {
      out = u == kMaxSigned + 1 ? INT64_MIN : -static_cast<int64_t>(u);
    } else {
      out = -static_cast<double>(u);
    }
    return true;
  }
  if (base == 2 || (base == 8 && digits[0] == '0' && digits.size() > 1 &&
                    (digits[1] == 'o' || digits[1] == 'O'))) {
    return false;
  }
  // Decimal or hexadecimal floating point, or an integer beyond 64 bits.
  char* stop = nullptr;
  double d = std::strtod(s.c_str(), &stop);
  if (stop != s.c_str() + s.size()) return false;
  out = d;
  return true;
}

}  // namespace platform::tmpl
