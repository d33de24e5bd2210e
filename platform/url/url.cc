/*
 * Turns a URI reference into a URL of owned strings through Boost.URL and writes host and port
 * back as text. Parse leaves the port as text without judging its value; Port does that when
 * asked. HostPort and JoinHostPort bracket a host by one sign, a ":" in it.
 */
#include "platform/url/url.h"

#include <charconv>

#include <boost/url.hpp>

namespace platform::url {

Result<URL> Parse(std::string_view text) {
  auto r = boost::urls::parse_uri_reference(text);
  if (!r) {
    return Errorf("parse {}: {}", std::string(text), r.error().message());
  }
  URL u;
  u.scheme = r->scheme();
  u.host = r->host_address();
  if (r->has_port()) u.port = std::string(r->port());
  u.path = r->path();
  return u;
}

std::string URL::HostPort() const {
  if (port) return JoinHostPort(host, *port);
  return host.find(':') != std::string::npos ? fmt::format("[{}]", host) : host;
}

Result<int> Port(const URL& u) {
  if (!u.port) return Error("no port");
  int port = 0;
  const std::string& p = *u.port;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  // from_chars stops quietly at a non-digit, hence the test of `end`; 99999 fits an int and fails
  // only the last test.
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || port > 65535) {
    return Errorf("invalid port \"{}\"", p);
  }
  return port;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return fmt::format("[{}]:{}", host, port);
  }
  return fmt::format("{}:{}", host, port);
}

}  // namespace platform::url
