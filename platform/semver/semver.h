// Semantic versions (major.minor.patch, pre-release and build identifiers) as
// the cluster tool compares Kubernetes and runtime versions: parsed strictly
// and ordered by semantic-version precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/errors/error.h"

namespace platform::semver {

// One pre-release identifier: a number, or a text of letters, digits and
// hyphens that is not all digits.
class PreRelease {
 public:
  explicit PreRelease(uint64_t number) : numeric_(true), number_(number) {}
  // `text` must be a valid alphanumeric identifier; Parse checks that.
  explicit PreRelease(std::string text) : text_(std::move(text)) {}

  bool IsNumeric() const { return numeric_; }
  std::string String() const;

  // Numbers before texts; numbers by value, texts byte by byte.
  friend std::strong_ordering operator<=>(const PreRelease& a, const PreRelease& b);
  friend bool operator==(const PreRelease& a, const PreRelease& b) = default;

 private:
  bool numeric_ = false;
  uint64_t number_ = 0;
  std::string text_;
};

// A version. The zero value is 0.0.0.
struct Version {
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;
  std::vector<PreRelease> Pre;
  std::vector<std::string> Build;

  // Reads a version such as "1.24.0", "1.24.0-alpha.0" or "1.2.3-rc.1+meta":
  // three numbers without leading zeros, then optional pre-release and build
  // identifiers. No "v" prefix, no blanks, nothing left out.
  static Result<Version> Parse(std::string_view s);

  std::string String() const;

  // Precedence: major, minor and patch by value; a version with pre-release
  // identifiers is below the same version without; identifiers compare one by
  // one and a shorter list that is a prefix of a longer one is below it. Build
  // identifiers do not count, so 1.0.0+a == 1.0.0+b.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return std::is_eq(a <=> b); }
};

}  // namespace platform::semver

template <>
struct fmt::formatter<platform::semver::Version> : fmt::formatter<std::string_view> {
  auto format(const platform::semver::Version& v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.String(), ctx);
  }
};
