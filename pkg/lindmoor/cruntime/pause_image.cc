/*
 * Picks the pause image from a replaceable source or, when none is set, from the image lists, and
 * passes either answer through the same character check. The source is process-wide state behind
 * one mutex.
 */
#include "pkg/lindmoor/cruntime/pause_image.h"

#include <algorithm>
#include <mutex>

#include "pkg/lindmoor/bootstrapper/images/images.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

std::mutex& SourceMutex() {
  static std::mutex mu;
  return mu;
}

PauseImageFunc& Source() {
  static PauseImageFunc source;  // guarded by SourceMutex()
  return source;
}

}  // namespace

void SetPauseImageSource(PauseImageFunc source) {
  std::lock_guard<std::mutex> lock(SourceMutex());
  Source() = std::move(source);
}

platform::Result<std::string> pauseImage(const platform::semver::Version& kubernetes,
                                         const std::string& mirror) {
  PauseImageFunc source;
  {
    // The function is copied under the lock and called after it is released, so a source that
    // itself calls SetPauseImageSource doesn't deadlock.
    std::lock_guard<std::mutex> lock(SourceMutex());
    source = Source();
  }
  std::string image =
      source ? source(kubernetes, mirror) : bootstrapper::images::Pause(kubernetes, mirror);
  TRY(refuseUnsafe("pause image", image));
  return image;
}

platform::Status refuseUnsafe(std::string_view what, std::string_view value) {
  // all_of is true for an empty range, so the empty value needs its own test to be refused.
  bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._:/@+=,-").find(c) != std::string_view::npos;
  });
  if (plain) return platform::Ok();
  return platform::Errorf(
      "refusing {} {}: only letters, digits and \"._:/@+=,-\" can go into the runtime's "
      "configuration",
      what, platform::text::Quote(value));
}

}  // namespace lindmoor::cruntime
