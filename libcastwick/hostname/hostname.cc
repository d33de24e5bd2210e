#include "libcastwick/hostname/hostname.h"

#include <cstdlib>

#include <re2/re2.h>

#include "platform/text/quote.h"

namespace castwick::hostname {
namespace {

const RE2& Pattern() {
  static const RE2* pattern = [] {
    auto* re = new RE2(R"(^[a-zA-Z0-9][a-zA-Z0-9\-\.]*$)");
    if (!re->ok()) std::abort();
    return re;
  }();
  return *pattern;
}

}  // namespace

bool Valid(std::string_view name) { return RE2::FullMatch(name, Pattern()); }

platform::Status Check(std::string_view name) {
  if (Valid(name)) return platform::Ok();
  return platform::Errorf(
      "invalid host name {}: a letter or digit, then only letters, digits, '-' and '.'",
      platform::text::Quote(name));
}

void Init() { (void)Pattern(); }

}  // namespace castwick::hostname
