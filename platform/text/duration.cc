/*
 * Converts between nanosecond counts and texts such as "1h30m0.5s". FormatDuration fills a buffer
 * from its end, smallest unit first, and the two helpers pass the write position back and forth.
 * ParseDuration reads number and unit pairs from the front and sums them in unsigned arithmetic,
 * with a range check before each step that could overflow; the sign is applied last.
 */
#include "platform/text/duration.h"

#include <cstdint>
#include <limits>

namespace platform::text {
namespace {

// Writes v / 10^prec with its fraction, trailing zeros dropped; `buf` is
// filled from the end. Returns the new start.
int FormatFraction(char* buf, int w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    // Digits come out from the right, so zeros are skipped until the first non-zero one. With v
    // 1500 and prec 3 this writes ".5" and leaves 1 in v for the caller to print as the whole
    // part.
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int FormatInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  char buf[32];
  int w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  // Negated as unsigned, since the most negative int64_t has no positive counterpart in its own
  // type.
  uint64_t u = neg ? (~static_cast<uint64_t>(n) + 1) : static_cast<uint64_t>(n);
  if (u < 1'000'000'000ULL) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      return "0s";
    } else if (u < 1'000ULL) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000ULL) {
      prec = 3;
      // "µs", U+00B5 in UTF-8, written back to front.
      w--;
      buf[w] = '\xb5';
      w--;
      buf[w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    // u now holds whole minutes. For 5400.5 s the seconds gave "0.5s", u is 90, and this adds
    // "30m" and then "1h". Smaller units are written even when zero, as in "1m0s".
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
}

Result<Duration> ParseDuration(std::string_view orig) {
  auto invalid = [&] { return Errorf("time: invalid duration \"{}\"", orig); };
  std::string_view s = orig;
  uint64_t total = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" are zero as well.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Checked before the multiplication: at or below this bound, ten times the value plus any
      // digit still fits. Once the flag is set the value no longer matters, as the text is
      // rejected.
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      i++;
    }
    bool had_whole = i > 0;
    if (overflow) return invalid();
    uint64_t frac = 0;
    double scale = 1;
    bool had_frac = false;
    if (i < s.size() && s[i] == '.') {
      i++;
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits past what 64 bits hold are dropped: they are below a
        // nanosecond in every unit.
        if (frac <= (kMax - 9) / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
        i++;
      }
      had_frac = i > start;
    }
    // "1." and ".5" both pass, but a dot without digits on either side does not.
    if (!had_whole && !had_frac) return invalid();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) u++;
    // The unit runs to the next digit or dot, so in "1m 2s" it is "m " with the space, which
    // matches no unit.
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    if (unit_text == "ns") {
      unit = 1;
    } else if (unit_text == "us" || unit_text == "\xc2\xb5s" || unit_text == "\xce\xbcs") {
      // Two spellings of µ are accepted, the micro sign U+00B5 and the Greek letter U+03BC.
      unit = 1'000;
    } else if (unit_text == "ms") {
      unit = 1'000'000;
    } else if (unit_text == "s") {
      unit = 1'000'000'000;
    } else if (unit_text == "m") {
      unit = 60ULL * 1'000'000'000;
    } else if (unit_text == "h") {
      unit = 3600ULL * 1'000'000'000;
    } else if (unit_text.empty()) {
      return Errorf("time: missing unit in duration \"{}\"", orig);
    } else {
      return Errorf("time: unknown unit \"{}\" in duration \"{}\"", unit_text, orig);
    }
    // Dividing avoids the overflow it tests for: kMax holds 2562047 whole hours, so 2562048h stops
    // here.
    if (whole > kMax / unit) return invalid();
    uint64_t v = whole * unit;
    if (frac > 0) {
      // For ".5s", frac is 5 and scale 10, so this adds 5 * 100000000 ns. The result is cut to
      // whole nanoseconds.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    // v is at most kMax here, so the subtraction cannot wrap.
    if (total > kMax - v) return invalid();
    total += v;
  }
  int64_t n = static_cast<int64_t>(total);
  return Duration(neg ? -n : n);
}

}  // namespace platform::text
