/*
 * Turns JSON values into text, either plainly or under printf-like verbs. Sprintf parses each
 * directive into a Spec and hands the operand to FmtValue, which picks a formatter by the value's
 * JSON kind and calls itself for the elements of arrays and objects. The formatters build a short
 * text where they need its length and pass it to Pad for the width. Output goes through a Text, so
 * running out of budget throws TooMuch from the middle of a call and leaves what was already
 * written in place. A verb that doesn't fit, or a missing or surplus operand, is reported inside
 * the output and not as an error.
 */
#include "platform/tmpl/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "platform/text/quote.h"
#include "platform/text/utf8.h"

namespace platform::tmpl {
namespace {

// Nesting beyond this is shown as "..." rather than recursed into.
constexpr int kMaxPrintDepth = 200;

// The flags, width and precision of one directive; a default Spec means a plain verb. has_width
// and has_prec tell a given 0 from none at all, which matters for "%.0f" against "%f". Sprintf
// turns a negative width into the minus flag, so width is not negative here, and Pad relies on
// that when it casts it.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool has_width = false;
  bool has_prec = false;
  int width = 0;
  int prec = 0;
};

// Counts the bytes that are not UTF-8 continuation bytes, so a two-byte character counts as one
// column toward the width.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n++;
  }
  return n;
}

// Pads to the width with blanks (or zeros when the zero flag is set).
void Pad(Text& out, std::string_view s, const Spec& f) {
  if (!f.has_width) {
    out.Append(s);
    return;
  }
  size_t n = RuneCount(s);
  if (n >= static_cast<size_t>(f.width)) {
    out.Append(s);
    return;
  }
  size_t pad = static_cast<size_t>(f.width) - n;
  // Zeros are put only on the left, since zeros after a number would change its value.
  if (f.minus) {
    out.Append(s);
    out.Append(pad, ' ');
  } else {
    out.Append(pad, f.zero ? '0' : ' ');
    out.Append(s);
  }
}

// An integer value split into magnitude and sign, whatever JSON kind holds it.
struct Int {
  uint64_t mag = 0;
  bool negative = false;
};

Int IntOf(const Value& v) {
  if (v.is_number_unsigned()) return {v.get<uint64_t>(), false};
  int64_t i = v.get<int64_t>();
  // The subtraction is done unsigned because negating the smallest int64_t would overflow; this
  // way it gives the magnitude 2^63.
  if (i < 0) return {static_cast<uint64_t>(0) - static_cast<uint64_t>(i), true};
  return {static_cast<uint64_t>(i), false};
}

// Builds the number backwards, lowest digit first, then the prefix and the sign, and reverses the
// whole at the end. That is why the prefixes below are spelled "x0" and "b0".
void FmtInteger(Text& out, Int n, int base, char verb, const Spec& f0) {
  Spec f = f0;
  const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  int prec = 0;
  if (f.has_prec) {
    prec = f.prec;
    // An explicit precision of 0 prints the value 0 as no digits at all, only the blanks of the
    // width.
    if (prec == 0 && n.mag == 0) {
      f.zero = false;
      Pad(out, "", f);
      return;
    }
  } else if (f.zero && !f.minus && f.has_width) {
    // Zero padding is done as a minimum digit count, so that the zeros land between the sign and
    // the digits: -42 at width 6 leaves 5 digits and gives -00042. A given precision takes the
    // other branch, and the rest of the width is then blank.
    prec = f.width;
    if (n.negative || f.plus || f.space) prec--;
  }
  std::string buf;
  uint64_t u = n.mag;
  // The loop runs at least once, so that 0 yields the digit "0".
  do {
    buf.push_back(digits[u % static_cast<uint64_t>(base)]);
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (static_cast<int>(buf.size()) < prec) buf.push_back('0');
  // The prefix comes on top of the digits already filled with zeros: 255 under "%#06x" gives
  // 0x0000ff, eight characters wide. In octal a leading 0 is added only when the zero fill has not
  // put one there.
  if (f.sharp) {
    if (base == 2) buf += "b0";
    if (base == 8 && buf.back() != '0') buf.push_back('0');
    if (base == 16) buf += verb == 'X' ? "X0" : "x0";
  }
  if (verb == 'O') buf += "o0";
  if (n.negative) {
    buf.push_back('-');
  } else if (f.plus) {
    buf.push_back('+');
  } else if (f.space) {
    buf.push_back(' ');
  }
  std::string s(buf.rbegin(), buf.rend());
  // The zeros are in the text already; if the flag stayed set, Pad could put more of them in front
  // of the sign or prefix.
  f.zero = false;
  Pad(out, s, f);
}

// Shortest digits and decimal exponent of a finite, non-negative double.
void ShortestDigits(double v, std::string& digits, int& exp) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. 1200
  // arrives as "1.2e+03" and leaves as digits "12" with exponent 3.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  exp = std::stoi(std::string(s.substr(e + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// The shortest "%g": the exponent form below 1e-4 and from 1e6 on.
std::string ShortestG(double v, bool upper) {
  std::string digits;
  int exp = 0;
  ShortestDigits(v, digits, exp);
  std::string out;
  // 1234567 has exponent 6 and becomes 1.234567e+06, while 0.00012 has exponent -4 and stays in
  // plain form.
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back(upper ? 'E' : 'e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, as in printf.
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out = "0.";
    // For 0.00012 the exponent -4 asks for three zeros between the point and the digits "12".
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // The number of digits before the point. 1200 has digits "12" and int_len 4, so two zeros are
  // appended; 12.5 has digits "125" and int_len 2, so the point falls after "12".
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out = digits;
    out.append(int_len - digits.size(), '0');
    return out;
  }
  out = digits.substr(0, int_len);
  out.push_back('.');
  out.append(digits, int_len);
  return out;
}

// Gets the number as text first, gives it an explicit sign in num[0], and then decides from the
// flags whether that sign is shown, replaced by a blank or dropped.
void FmtFloat(Text& out, double v, char verb, const Spec& f0) {
  Spec f = f0;
  std::string num;
  if (std::isnan(v)) {
    num = "NaN";
  } else if (std::isinf(v)) {
    num = v < 0 ? "-Inf" : "+Inf";
  } else if ((verb == 'g' || verb == 'G' || verb == 'v') && !f.has_prec) {
    // signbit is asked, not v < 0, so that negative zero keeps its sign and prints as -0.
    num = (std::signbit(v) ? "-" : "") + ShortestG(std::fabs(v), verb == 'G');
  } else {
    int prec = f.has_prec ? f.prec : 6;
    char c = verb == 'v' ? 'g' : verb == 'F' ? 'f' : verb;
    std::string spec = fmt::format("%{}.{}{}", f.sharp ? "#" : "", prec, c);
    // The first call only measures. The buffer then gets one byte more for the terminating NUL
    // that the second call writes, and that byte is cut off afterwards.
    int n =
        std::snprintf(nullptr, 0, spec.c_str(), v);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    num.resize(static_cast<size_t>(std::max(n, 0)) + 1);
    std::snprintf(num.data(), num.size(), spec.c_str(), v);  // NOLINT
    num.resize(static_cast<size_t>(std::max(n, 0)));
  }
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Infinities and NaN are padded with blanks even under the zero flag. Positive infinity keeps
  // its plus sign, but NaN loses it unless a sign or blank was asked for.
  if (num[1] == 'I' || num[1] == 'N') {
    f.zero = false;
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    Pad(out, num, f);
    return;
  }
  if (f.plus || num[0] != '+') {
    // The sign has to go out before the zeros: -3.5 at width 8 gives -00003.5, where Pad would put
    // the zeros in front of the minus.
    if (f.zero && f.has_width && f.width > static_cast<int>(num.size())) {
      out.Push(num[0]);
      out.Append(static_cast<size_t>(f.width) - num.size(), '0');
      out.Append(std::string_view(num).substr(1));
      return;
    }
    Pad(out, num, f);
    return;
  }
  Pad(out, std::string_view(num).substr(1), f);
}

// Quotes the character as a string and swaps the outer quotes for single ones. The two quote
// characters are handled first because Quote escapes the double one, which needs no escape here,
// and leaves the single one alone, which does.
std::string QuoteRune(uint32_t cp) {
  if (cp == '\'') return "'\\''";
  if (cp == '"') return "'\"'";
  std::string s;
  text::AppendRune(s, cp);
  std::string q = text::Quote(s);
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

// A string in double quotes with backslash escapes, quoted a piece at a time
// so that no more than the budget allows is made, whatever the string holds.
void QuoteInto(Text& out, std::string_view s) {
  // Quote works outside the budget, so the piece size bounds what is made before it is charged. An
  // invalid byte grows to four characters, which makes about 16 KiB the most for one piece.
  constexpr size_t kPiece = 4096;
  auto continues = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  out.Push('"');
  while (!s.empty()) {
    size_t cut = std::min(kPiece, s.size());
    // Cut before a byte that begins a character, so that no UTF-8 sequence
    // is split; behind four continuation bytes none can be.
    for (size_t p = cut; cut < s.size() && p + 3 >= cut && p > 0; p--) {
      // If a three-byte character starts at 4095, the bytes at 4096 and 4097 continue it, so the
      // cut moves back to 4095 and the next piece begins with the whole character. The cut stays
      // above zero, so the outer loop moves on each time.
      if (!continues(p)) {
        cut = p;
        break;
      }
    }
    std::string q = text::Quote(s.substr(0, cut));
    // Each piece comes back with its own quotes; they are dropped, as the outer pair is written
    // once around the whole.
    out.Append(std::string_view(q).substr(1, q.size() - 2));
    s.remove_prefix(cut);
  }
  out.Push('"');
}

void FmtString(Text& out, std::string_view s, char verb, const Spec& f) {
  switch (verb) {
    case 'v':
    case 's': {
      if (f.has_prec) {
        size_t runes = 0;
        size_t i = 0;
        for (; i < s.size(); i++) {
          if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (runes == static_cast<size_t>(f.prec)) break;
            runes++;
          }
        }
        Pad(out, std::string_view(s).substr(0, i), f);
        return;
      }
      Pad(out, s, f);
      return;
    }
    case 'q': {
      std::string buf;
      Text quoted(buf, out.Charged());
      // Padding needs the length of the finished text, so with a width it is built aside and then
      // copied; both the building and the copy are charged. Without a width it goes straight to
      // the output.
      Text& to = f.has_width ? quoted : out;
      // The raw form has no escapes, so a text holding a backquote or a line end falls back to the
      // double-quoted form.
      if (f.sharp && s.find_first_of("`\n\r") == std::string::npos) {
        to.Push('`');
        to.Append(s);
        to.Push('`');
      } else {
        QuoteInto(to, s);
      }
      if (f.has_width) Pad(out, quoted.View(), f);
      return;
    }
    case 'x':
    case 'X': {
      const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      std::string buf;
      Text h(buf, out.Charged());
      for (size_t i = 0; i < s.size(); i++) {
        if (i > 0 && f.space) h.Push(' ');
        // With the blank flag each byte gets its own prefix: "ab" gives 0x61 0x62, and without it
        // 0x6162.
        if (f.sharp && (i == 0 || f.space)) h.Append(verb == 'X' ? "0X" : "0x");
        auto b = static_cast<unsigned char>(s[i]);
        h.Push(digits[b >> 4]);
        h.Push(digits[b & 0xF]);
      }
      Pad(out, h.View(), f);
      return;
    }
    default:
      break;
  }
}

// Declared ahead because BadVerb and FmtLiteral call back into it.
void FmtValue(Text& out, const Value& v, char verb, const Spec& f, int depth);

// Writes for example %!d(string=a). The value is shown with the verb v, which fits every kind, so
// this can't lead back here.
void BadVerb(Text& out, const Value& v, char verb) {
  out.Append("%!");
  std::string rune;
  text::AppendRune(rune, static_cast<unsigned char>(verb));
  out.Append(rune);
  out.Push('(');
  if (v.is_null()) {
    out.Append("<nil>");
  } else {
    out.Append(TypeName(v));
    out.Push('=');
    FmtValue(out, v, 'v', Spec{}, 0);
  }
  out.Push(')');
}

// "%#v": the value written as a typed literal, texts quoted.
void FmtLiteral(Text& out, const Value& v, int depth) {
  if (depth > kMaxPrintDepth) {
    out.Append("...");
    return;
  }
  if (v.is_string()) {
    QuoteInto(out, v.get_ref<const std::string&>());
  } else if (v.is_array()) {
    out.Append("[]interface {}{");
    bool first = true;
    for (const Value& e : v) {
      if (!first) out.Append(", ");
      first = false;
      // Elements are written as literals too: an array of 1 and null gives []interface {}{1,
      // interface {}(nil)}. The depth grows by one a level, which bounds the recursion and so the
      // stack.
      FmtLiteral(out, e, depth + 1);
    }
    out.Append("}");
  } else if (v.is_object()) {
    out.Append("map[string]interface {}{");
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) out.Append(", ");
      first = false;
      QuoteInto(out, k);
      out.Append(":");
      FmtLiteral(out, e, depth + 1);
    }
    out.Append("}");
  } else if (v.is_null()) {
    out.Append("interface {}(nil)");
  } else {
    FmtValue(out, v, 'v', Spec{}, depth);
  }
}

void FmtValue(Text& out, const Value& v, char verb, const Spec& f, int depth) {
  if (depth > kMaxPrintDepth) {
    out.Append("...");
    return;
  }
  // This verb and the sharp form of v are settled before the switch, since they apply to every
  // kind, null included.
  if (verb == 'T') {
    Pad(out, TypeName(v), f);
    return;
  }
  if (verb == 'v' && f.sharp) {
    std::string buf;
    Text literal(buf, out.Charged());
    FmtLiteral(f.has_width ? literal : out, v, depth);
    if (f.has_width) Pad(out, literal.View(), f);
    return;
  }
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      if (verb == 'v') {
        Pad(out, "<nil>", f);
      } else {
        BadVerb(out, v, verb);
      }
      return;
    case Value::value_t::boolean:
      if (verb == 'v' || verb == 't') {
        Pad(out, v.get<bool>() ? "true" : "false", f);
      } else {
        BadVerb(out, v, verb);
      }
      return;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: {
      Int n = IntOf(v);
      switch (verb) {
        case 'v':
        case 'd':
          FmtInteger(out, n, 10, verb, f);
          return;
        case 'b':
          FmtInteger(out, n, 2, verb, f);
          return;
        case 'o':
        case 'O':
          FmtInteger(out, n, 8, verb, f);
          return;
        case 'x':
        case 'X':
          FmtInteger(out, n, 16, verb, f);
          return;
        case 'c': {
          std::string s;
          // Negative numbers and those above the Unicode range have no character, so U+FFFD stands
          // in for them; the check comes before the cast, which would otherwise cut a large number
          // down to some other character.
          text::AppendRune(s,
                           n.negative || n.mag > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(n.mag));
          Pad(out, s, f);
          return;
        }
        case 'q':
          Pad(out,
              QuoteRune(n.negative || n.mag > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(n.mag)), f);
          return;
        case 'U': {
          std::string s = fmt::format("U+{:04X}", n.negative ? 0 : n.mag);
          // The character itself is added after the number, as in U+0041 'A', but not for control
          // characters below 0x20.
          if (f.sharp && !n.negative && n.mag <= 0x10FFFF && n.mag >= 0x20) {
            s += " '";
            text::AppendRune(s, static_cast<uint32_t>(n.mag));
            s += "'";
          }
          Pad(out, s, f);
          return;
        }
        default:
          BadVerb(out, v, verb);
          return;
      }
    }
    case Value::value_t::number_float:
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          FmtFloat(out, v.get<double>(), verb, f);
          return;
        default:
          BadVerb(out, v, verb);
          return;
      }
    case Value::value_t::string:
      if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
        FmtString(out, v.get_ref<const std::string&>(), verb, f);
      } else {
        BadVerb(out, v, verb);
      }
      return;
    case Value::value_t::array: {
      out.Push('[');
      bool first = true;
      for (const Value& e : v) {
        if (!first) out.Push(' ');
        first = false;
        // Verb, flags and width apply to each element and not to the list as a whole: "%3d" of 1
        // and 2 gives "[  1   2]". A verb that doesn't fit is reported inside the brackets,
        // element by element.
        FmtValue(out, e, verb, f, depth + 1);
      }
      out.Push(']');
      return;
    }
    case Value::value_t::object: {
      out.Append("map[");
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.Push(' ');
        first = false;
        // The key is wrapped as a string value so that it goes through the same verb as the
        // element: under "%d", a key "a" with 1 gives map[%!d(string=a):1].
        FmtValue(out, Value(k), verb, f, depth + 1);
        out.Push(':');
        FmtValue(out, e, verb, f, depth + 1);
      }
      out.Push(']');
      return;
    }
    case Value::value_t::binary:
      // The bytes of a binary value are not shown, whatever it holds.
      out.Append("[]");
      return;
  }
}

// Reads a decimal number at format[i]; false when there is none.
bool ParseNum(std::string_view format, size_t& i, int& n) {
  size_t start = i;
  n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Checked before the multiplication, so n stays far below the int limit. On refusal i is left
    // on a digit, which Sprintf uses to tell a width that is too large from no width.
    if (n > 1'000'000) return false;  // widths and precisions beyond this are faults
    n = n * 10 + (format[i] - '0');
    i++;
  }
  return i > start;
}

// Reads an argument index "[n]" at format[i]: sets `arg` to n-1 when valid,
// `bad` when malformed or out of range.
bool ParseArgIndex(std::string_view format, size_t& i, size_t nargs, size_t& arg, bool& bad) {
  // The result says whether a bracket was found, not whether it was valid; a bad index leaves
  // `arg` as it was. Without a closing bracket the rest of the format is swallowed, and Sprintf
  // then reports a missing verb.
  if (i >= format.size() || format[i] != '[') return false;
  size_t close = format.find(']', i + 1);
  if (close == std::string_view::npos) {
    bad = true;
    i = format.size();
    return true;
  }
  size_t k = i + 1;
  int n = 0;
  if (!ParseNum(format, k, n) || k != close || n < 1 || static_cast<size_t>(n) > nargs) {
    bad = true;
  } else {
    arg = static_cast<size_t>(n - 1);
  }
  i = close + 1;
  return true;
}

}  // namespace

std::string TypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "<nil>";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
      return "int";
    case Value::value_t::number_unsigned:
      // The JSON library stores non-negative numbers it parses as unsigned, so the type is told by
      // range: 5 is an "int" whichever way it is held.
      return v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? "uint64" : "int";
    case Value::value_t::number_float:
      return "float64";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "[]interface {}";
    case Value::value_t::object:
      return "map[string]interface {}";
    case Value::value_t::binary:
      return "[]uint8";
  }
  return "<nil>";
}

std::string FormatValue(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  // The largest size_t serves as a budget that is not expected to run out, for callers that have
  // none of their own.
  Budget unbounded(SIZE_MAX);
  Text text(out, unbounded);
  FmtValue(text, v, 'v', Spec{}, 0);
  return out;
}

void FormatValue(Text& out, const Value& v) {
  if (v.is_string()) {
    // A top-level string is appended directly from the value, without quotes and without a copy.
    out.Append(v.get_ref<const std::string&>());
    return;
  }
  FmtValue(out, v, 'v', Spec{}, 0);
}

namespace {

// A value with its type, as a verb that does not fit it shows it: "int=1",
// or "<nil>" for null.
void TypedValue(Text& out, const Value& v) {
  if (v.is_null()) {
    out.Append("<nil>");
    return;
  }
  out.Append(TypeName(v));
  out.Push('=');
  FormatValue(out, v);
}

}  // namespace

void Sprint(Text& out, const Args& args) {
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); i++) {
    bool is_string = args[i]->is_string();
    // A blank goes only between two operands that are both not strings: 1, 2, "a", 3 gives "1
    // 2a3".
    if (i > 0 && !is_string && !prev_string) out.Push(' ');
    FormatValue(out, *args[i]);
    prev_string = is_string;
  }
}

void Sprintln(Text& out, const Args& args) {
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) out.Push(' ');
    FormatValue(out, *args[i]);
  }
  out.Push('\n');
}

// Copies the plain text up to each percent sign and then reads flags, width, precision and verb in
// that order. `arg` is the next operand to use; a star or a verb moves it on by one, and an index
// in brackets sets it.
void Sprintf(Text& out, std::string_view format, const Args& args) {
  size_t arg = 0;
  bool reordered = false;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.Append(format.substr(i));
      break;
    }
    out.Append(format.substr(i, pct - i));
    i = pct + 1;
    Spec f;
    for (; i < format.size(); i++) {
      char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        // Minus wins over zero in either order: one seen earlier keeps the zero flag off, and one
        // seen later clears it.
        f.zero = !f.minus;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') {
        f.space = true;
      } else {
        break;
      }
    }
    bool bad_index = false;
    // An index may come before the width, before the precision and before the verb. With 7 and 3,
    // "%[2]*[1]d" takes the width from the second operand and the value from the first, and gives
    // "  7".
    if (ParseArgIndex(format, i, args.size(), arg, bad_index)) reordered = true;
    if (i < format.size() && format[i] == '*') {
      i++;
      if (arg < args.size() && args[arg]->is_number_integer()) {
        int64_t w = args[arg]->get<int64_t>();
        if (w < -1'000'000 || w > 1'000'000) {
          out.Append("%!(BADWIDTH)");
        } else {
          f.has_width = true;
          f.width = static_cast<int>(w);
          if (f.width < 0) {
            f.minus = true;
            f.zero = false;
            f.width = -f.width;
          }
        }
      } else {
        out.Append("%!(BADWIDTH)");
      }
      // The star uses up its operand even when that is no usable width, so the verb still gets the
      // one after it.
      arg++;
    } else {
      f.has_width = ParseNum(format, i, f.width);
      if (!f.has_width && i < format.size() && format[i] >= '0' && format[i] <= '9') {
        out.Append("%!(BADWIDTH)");
      }
    }
    if (i < format.size() && format[i] == '.') {
      i++;
      if (ParseArgIndex(format, i, args.size(), arg, bad_index)) reordered = true;
      if (i < format.size() && format[i] == '*') {
        i++;
        if (arg < args.size() && args[arg]->is_number_integer() && args[arg]->get<int64_t>() >= 0 &&
            args[arg]->get<int64_t>() <= 1'000'000) {
          f.has_prec = true;
          f.prec = static_cast<int>(args[arg]->get<int64_t>());
        } else {
          out.Append("%!(BADPREC)");
        }
        arg++;
      } else {
        f.has_prec = true;
        // A point with no number after it means precision 0, so "%.f" prints like "%.0f".
        if (!ParseNum(format, i, f.prec)) f.prec = 0;
      }
    }
    if (ParseArgIndex(format, i, args.size(), arg, bad_index)) reordered = true;
    if (i >= format.size()) {
      out.Append("%!(NOVERB)");
      break;
    }
    // The verb, a whole UTF-8 sequence.
    size_t vlen = 1;
    auto lead = static_cast<unsigned char>(format[i]);
    // The length is taken from the lead byte alone and cut to what is left, so a sequence broken
    // off at the end of the format isn't read past it.
    if (lead >= 0xC0) vlen = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    vlen = std::min(vlen, format.size() - i);
    std::string_view verb = format.substr(i, vlen);
    i += vlen;
    // Tested before the index and operand checks, because a percent sign as verb needs no operand.
    if (verb == "%") {
      out.Push('%');
      continue;
    }
    if (bad_index) {
      out.Append("%!");
      out.Append(verb);
      out.Append("(BADINDEX)");
      continue;
    }
    if (arg >= args.size()) {
      out.Append("%!");
      out.Append(verb);
      out.Append("(MISSING)");
      continue;
    }
    // With %v the plus flag asks for field names, which JSON values have no
    // use for; it never signs a number.
    if (verb == "v") f.plus = false;
    if (vlen == 1) {
      FmtValue(out, *args[arg], verb[0], f, 0);
    } else {
      out.Append("%!");
      out.Append(verb);
      out.Push('(');
      TypedValue(out, *args[arg]);
      out.Push(')');
    }
    arg++;
  }
  // Once an index was used, operands may be left out on purpose, so the surplus is reported only
  // without one: "%d" with 1 and 2 gives 1%!(EXTRA int=2).
  if (!reordered && arg < args.size()) {
    out.Append("%!(EXTRA ");
    for (size_t k = arg; k < args.size(); k++) {
      if (k > arg) out.Append(", ");
      TypedValue(out, *args[k]);
    }
    out.Push(')');
  }
}

}  // namespace platform::tmpl
