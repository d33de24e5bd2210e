/*
 * Turns version text into a Version and back, and defines the order between two versions. Parsing
 * cuts the text from the right: the build part goes at the first plus sign, then the pre-release
 * part at the first hyphen, and what remains must be three numbers. The first rule broken ends the
 * parse with an error, which the public entry point wraps together with the quoted input. Printing
 * joins the parts again in the same order, while comparison leaves the build identifiers out.
 */
#include "platform/semver/semver.h"

#include <charconv>

#include "platform/text/quote.h"

namespace platform::semver {
namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsIdentifierChar(c)) return false;
  }
  return true;
}

// A number of the version core or a numeric pre-release identifier: digits,
// no leading zero (but "0" itself), within 64 bits.
Result<uint64_t> ParseNumber(std::string_view digits, std::string_view part) {
  // IsDigits refuses the empty text too, so the empty middle piece of "1..2" ends here as not a
  // number.
  if (!IsDigits(digits)) return Errorf("{} {} is not a number", part, text::Quote(digits));
  if (digits.size() > 1 && digits[0] == '0') {
    return Errorf("{} {} has a leading zero", part, text::Quote(digits));
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone do not prove that the value fits: 18446744073709551616 is one above the largest
  // uint64_t, and from_chars reports that through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Errorf("{} {} is out of range", part, text::Quote(digits));
  }
  return value;
}

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      // What follows the last dot is a piece even when empty: "a." gives "a" and "", and "" gives
      // one empty piece. Callers rely on this to refuse stray dots and a bare "-" or "+".
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

Result<Version> ParseVersion(std::string_view s) {
  Version v;
  std::string_view rest = s;

  // The plus sign must be looked for before the hyphen, since build identifiers may hold hyphens:
  // in "1.0.0+a-b" nothing is a pre-release.
  size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    for (std::string_view id : SplitDots(rest.substr(plus + 1))) {
      if (!IsIdentifier(id)) return Errorf("build identifier {} is not valid", text::Quote(id));
      v.Build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }

  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y.7z" gives
  // "x-y" and "7z".
  size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : SplitDots(rest.substr(dash + 1))) {
      if (!IsIdentifier(id))
        return Errorf("pre-release identifier {} is not valid", text::Quote(id));
      // All-digit identifiers become numbers and may not start with a zero, so "-01" is refused,
      // while "7z" stays text.
      if (IsDigits(id)) {
        TRY(uint64_t n, ParseNumber(id, "pre-release identifier"));
        v.Pre.emplace_back(n);
      } else {
        v.Pre.emplace_back(std::string(id));
      }
    }
    rest = rest.substr(0, dash);
  }

  std::vector<std::string_view> core = SplitDots(rest);
  if (core.size() != 3) return Error("want major.minor.patch");
  TRY(v.Major, ParseNumber(core[0], "major version"));
  TRY(v.Minor, ParseNumber(core[1], "minor version"));
  TRY(v.Patch, ParseNumber(core[2], "patch version"));
  return v;
}

}  // namespace

std::string PreRelease::String() const { return numeric_ ? std::to_string(number_) : text_; }

std::strong_ordering operator<=>(const PreRelease& a, const PreRelease& b) {
  if (a.numeric_ != b.numeric_) {
    return a.numeric_ ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // By value, so beta.2 is below beta.11; as text the two would change places.
  if (a.numeric_) return a.number_ <=> b.number_;
  return a.text_ <=> b.text_;
}

Result<Version> Version::Parse(std::string_view s) {
  Result<Version> v = ParseVersion(s);
  if (!v) return Error::Wrap(fmt::format("invalid semantic version {}", text::Quote(s)), v.error());
  return v;
}

std::string Version::String() const {
  std::string s = fmt::format("{}.{}.{}", Major, Minor, Patch);
  for (size_t i = 0; i < Pre.size(); ++i) {
    s += (i == 0 ? '-' : '.');
    s += Pre[i].String();
  }
  for (size_t i = 0; i < Build.size(); ++i) {
    s += (i == 0 ? '+' : '.');
    s += Build[i];
  }
  return s;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.Major <=> b.Major; std::is_neq(c)) return c;
  if (auto c = a.Minor <=> b.Minor; std::is_neq(c)) return c;
  if (auto c = a.Patch <=> b.Patch; std::is_neq(c)) return c;
  // A release is above its own pre-releases.
  if (a.Pre.empty() || b.Pre.empty()) return b.Pre.size() <=> a.Pre.size();
  size_t n = std::min(a.Pre.size(), b.Pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = a.Pre[i] <=> b.Pre[i]; std::is_neq(c)) return c;
  }
  return a.Pre.size() <=> b.Pre.size();
}

}  // namespace platform::semver
