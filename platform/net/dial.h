// Whether a TCP port can be reached: one connection, made and closed at once.
#pragma once

#include <chrono>
#include <string>

#include "platform/errors/error.h"

namespace platform::net {

// Connects to `host` (a name or an address) on `port` and closes the
// connection. Blocks for up to `timeout`; the error names the address.
Status Probe(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace platform::net
