#include "libcastwick/serviceaction/serviceaction.h"

#include <array>

namespace castwick::serviceaction {

std::string_view String(ServiceAction a) {
  static constexpr std::array<std::string_view, 6> kWords = {"restart", "start",   "stop",
                                                             "enable",  "disable", "daemon-reload"};
  auto i = static_cast<size_t>(a);
  return i < kWords.size() ? kWords[i] : std::string_view();
}

}  // namespace castwick::serviceaction
