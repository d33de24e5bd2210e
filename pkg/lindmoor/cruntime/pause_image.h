// Where the runtime configuration writers get the pause (sandbox) image of
// a Kubernetes version from, and the check that every outside value put
// into a sed program or a unit file passes before any command runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/semver/semver.h"

namespace lindmoor::cruntime {

// The pause image reference of `kubernetes` under `mirror` (empty: the
// default registry).
using PauseImageFunc = std::function<std::string(const platform::semver::Version& kubernetes,
                                                 const std::string& mirror)>;

// Replaces the image lists' answer, for tests; an empty function restores
// it.
void SetPauseImageSource(PauseImageFunc source);

platform::Result<std::string> pauseImage(const platform::semver::Version& kubernetes,
                                         const std::string& mirror);

// None for a value made only of letters, digits and "._:/@+=,-": such a
// value means the same in a sed program, a shell text and a unit line.
// Anything else (blanks, quotes, "|", "&", "\", line ends) is refused,
// naming `what`.
platform::Status refuseUnsafe(std::string_view what, std::string_view value);

}  // namespace lindmoor::cruntime
