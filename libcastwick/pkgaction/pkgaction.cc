#include "libcastwick/pkgaction/pkgaction.h"

#include <array>

namespace castwick::pkgaction {

std::string_view String(PackageAction a) {
  static constexpr std::array<std::string_view, 4> kWords = {"install", "remove", "upgrade",
                                                             "purge"};
  auto i = static_cast<size_t>(a);
  return i < kWords.size() ? kWords[i] : std::string_view();
}

}  // namespace castwick::pkgaction
