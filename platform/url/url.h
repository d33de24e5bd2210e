// Host and port of an address given as a URL ("tcp://192.168.49.2:2376",
// "tcp://[fe80::1]:3376"). Addresses are taken apart by a URL parser, never by
// splitting at ":", which gives wrong parts for an IPv6 address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::url {

struct URL {
  std::string scheme;
  // The host without the brackets of an IPv6 literal.
  std::string host;
  // The port as written; absent when the URL names none.
  std::optional<std::string> port;
  std::string path;

  // The host and port as a URL writes them: "host:port", "[v6]:port", or
  // the host alone when there is no port.
  std::string HostPort() const;
};

// Parses an absolute URL or an authority-only reference ("//host:port").
// The error names the text.
Result<URL> Parse(std::string_view text);

// "host:port", with an IPv6 host in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace platform::url
