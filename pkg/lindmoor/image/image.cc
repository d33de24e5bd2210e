/*
 * Builds the error once, on first use, and hands every caller the same object.
 */
#include "pkg/lindmoor/image/image.h"

namespace lindmoor::image {

const platform::Error& ErrDaemonImageMissing() {
  static const platform::Error err("the image you are trying to add does not exist");
  return err;
}

void Init() { (void)ErrDaemonImageMissing(); }

}  // namespace lindmoor::image
