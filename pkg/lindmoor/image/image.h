// Images of the cluster tool: the error that its image commands give for an
// image that the local engine does not have.
#pragma once

#include "platform/errors/error.h"

namespace lindmoor::image {

// "the image you are trying to add does not exist". Made by Init; callers
// compare with Error::Is on its text.
const platform::Error& ErrDaemonImageMissing();

// Makes the package's error value. Cannot fail.
void Init();

}  // namespace lindmoor::image
