#include "platform/tmpl/literal.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"

namespace platform::tmpl {
namespace {

int HexDigit(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// One character of the inside of a quoted literal, as written at s[i]: a
// character as it stands (one UTF-8 sequence, or one byte that is not
// UTF-8), a byte given by a \x or octal escape, or a code point given by any
// other escape.
struct Char {
  enum class Kind { kAsWritten, kByte, kRune };
  Kind kind = Kind::kAsWritten;
  uint32_t value = 0;  // the code point; U+FFFD for a byte that is not UTF-8
  std::string_view written;
};

// Reads the character at s[i] and moves i past it; false on a bad escape or
// an unescaped quote of the literal's own kind.
bool NextChar(std::string_view s, size_t& i, char q, Char& out) {
  size_t start = i;
  char c = s[i];
  if (c == q) return false;
  if (c != '\\') {
    uint32_t cp = 0;
    size_t n = text::DecodeRune(s, i, cp);
    if (n == 0) {
      n = 1;
      cp = 0xFFFD;
    }
    i += n;
    out = Char{Char::Kind::kAsWritten, cp, s.substr(start, n)};
    return true;
  }
  if (++i >= s.size()) return false;
  char e = s[i++];
  auto hex = [&](size_t n, uint32_t& v) {
    v = 0;
    for (size_t k = 0; k < n; k++, i++) {
      int d = i < s.size() ? HexDigit(s[i]) : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  };
  uint32_t v = 0;
  Char::Kind kind = Char::Kind::kRune;
  switch (e) {
    case 'a':
      v = '\a';
      break;
    case 'b':
      v = '\b';
      break;
    case 'f':
      v = '\f';
      break;
    case 'n':
      v = '\n';
      break;
    case 'r':
      v = '\r';
      break;
    case 't':
      v = '\t';
      break;
    case 'v':
      v = '\v';
      break;
    case '\\':
      v = '\\';
      break;
    case '\'':
    case '"':
      if (e != q) return false;
      v = static_cast<unsigned char>(e);
      break;
    case 'x':
      if (!hex(2, v)) return false;
      kind = Char::Kind::kByte;
      break;
    case 'u':
      if (!hex(4, v)) return false;
      if (v >= 0xD800 && v <= 0xDFFF) return false;
      break;
    case 'U':
      if (!hex(8, v)) return false;
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      break;
    default:
      if (e < '0' || e > '7') return false;
      v = static_cast<uint32_t>(e - '0');
      for (size_t k = 0; k < 2; k++, i++) {
        if (i >= s.size() || s[i] < '0' || s[i] > '7') return false;
        v = v * 8 + static_cast<uint32_t>(s[i] - '0');
      }
      if (v > 255) return false;
      kind = Char::Kind::kByte;
  }
  out = Char{kind, v, s.substr(start, i - start)};
  return true;
}

}  // namespace

bool Unquote(std::string_view lit, std::string& out) {
  char q = lit.front();
  std::string_view s = lit.substr(1, lit.size() - 2);
  for (size_t i = 0; i < s.size();) {
    Char c;
    if (!NextChar(s, i, q, c)) return false;
    switch (c.kind) {
      case Char::Kind::kAsWritten:
        out.append(c.written);
        break;
      case Char::Kind::kByte:
        out.push_back(static_cast<char>(c.value));
        break;
      case Char::Kind::kRune:
        text::AppendRune(out, c.value);
        break;
    }
  }
  return true;
}

bool CharValue(std::string_view lit, Value& out) {
  std::string_view s = lit.substr(1, lit.size() - 2);
  size_t i = 0;
  Char c;
  if (s.empty() || !NextChar(s, i, lit.front(), c) || i != s.size()) return false;
  out = static_cast<int64_t>(c.value);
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
