// The certificate check of ValidateCertificate with a time-out of the
// caller's choosing, so that a test of the time-out need not wait 20 s.
#pragma once

#include <chrono>
#include <string>

#include "libcastwick/auth/options.h"
#include "platform/errors/error.h"

namespace castwick::cert {

// ValidateCertificate, giving up after `timeout` from the start of the dial.
platform::Result<bool> ValidateCertificateWithin(const std::string& addr, const auth::Options& auth,
                                                 std::chrono::milliseconds timeout);

}  // namespace castwick::cert
