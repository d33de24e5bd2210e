/*
 * Orders version texts by reducing each to a list of integers. Compare turns "-rc" into a dot and
 * lets the "-ce" mark decide when only one side has it; otherwise CompareNumeric splits both texts
 * into parts and the first difference wins. The predicates only test the sign of Compare's result.
 */
#include "libcastwick/versioncmp/versioncmp.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace castwick::versioncmp {
namespace {

// The searched text must not be empty: an empty match would not advance pos, and the loop would
// never end.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// A part that is not a plain decimal number counts as 0; one too large for 64
// bits counts as the largest value, so that it still orders after smaller ones.
int64_t PartValue(std::string_view part) {
  if (part.empty()) return 0;
  int64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    // Tests for overflow before multiplying. With value 922337203685477580, a digit of 7 still
    // fits and gives exactly the maximum, while 8 lowers the limit to 922337203685477579 and takes
    // the cap.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      // Keep checking that the rest are digits before settling on the cap.
      for (char rest : part) {
        if (rest < '0' || rest > '9') return 0;
      }
      return std::numeric_limits<int64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

std::vector<int64_t> Parts(std::string_view v) {
  // Drops everything from the first "-", so "1.8.3-dirty" reads as 1.8.3; without one, find gives
  // npos and the whole text stays.
  v = v.substr(0, v.find('-'));
  std::vector<int64_t> parts;
  size_t pos = 0;
  while (true) {
    size_t dot = v.find('.', pos);
    parts.push_back(PartValue(v.substr(pos, dot == std::string_view::npos ? dot : dot - pos)));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts;
}

int CompareNumeric(std::string_view v1, std::string_view v2) {
  std::vector<int64_t> a = Parts(v1);
  std::vector<int64_t> b = Parts(v2);
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Missing parts count as 0, which makes "1.9" equal to "1.9.0".
    int64_t x = i < a.size() ? a[i] : 0;
    int64_t y = i < b.size() ? b[i] : 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

}  // namespace

int Compare(std::string_view v1, std::string_view v2) {
  std::string a = ReplaceAll(v1, "-rc", ".");
  std::string b = ReplaceAll(v2, "-rc", ".");
  bool a_ce = a.find("-ce") != std::string::npos;
  bool b_ce = b.find("-ce") != std::string::npos;
  if (a_ce && !b_ce) return 1;
  if (b_ce && !a_ce) return -1;
  if (a_ce) return CompareNumeric(ReplaceAll(a, "-ce", ""), ReplaceAll(b, "-ce", ""));
  return CompareNumeric(a, b);
}

bool GreaterThanOrEqualTo(std::string_view v, std::string_view other) {
  return Compare(v, other) >= 0;
}
bool LessThan(std::string_view v, std::string_view other) { return Compare(v, other) < 0; }
bool LessThanOrEqualTo(std::string_view v, std::string_view other) {
  return Compare(v, other) <= 0;
}

}  // namespace castwick::versioncmp
