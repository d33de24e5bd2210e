// URLs as the machine library reads them: scheme, host and port of an
// engine or swarm address such as tcp://192.168.49.2:2376 or
// tcp://[fd00::2]:2376. Hosts come without the brackets of an IPv6 address;
// JoinHostPort puts them back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::url {

struct URL {
  std::string scheme;
  std::string host;                 // "fd00::2", not "[fd00::2]"
  std::optional<std::string> port;  // absent without a ":"; may then be empty
  std::string path;

  // The host and port as a URL writes them ("host:port", "[v6]:port"), or
  // the host alone (in brackets when it holds a ":") when there is no port.
  std::string HostPort() const;
};

// A URI or relative reference; a text that is neither is an error.
Result<URL> Parse(std::string_view text);

// The decimal port of `u`; an error when it has none or it is no port number.
Result<int> Port(const URL& u);

// "host:port", with the host in brackets when it holds a ":".
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace platform::url
