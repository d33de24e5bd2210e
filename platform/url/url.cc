#include "platform/url/url.h"

// The library's parser is compiled into this one file, so that no other
// object file needs its headers or a library of its own.
#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>
#include <boost/url/url_view.hpp>

namespace platform::url {

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out = "[" + std::string(host) + "]";
  } else {
    out = std::string(host);
  }
  out += ":";
  out += port;
  return out;
}

std::string URL::HostPort() const {
  if (!port) return host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return JoinHostPort(host, *port);
}

Result<URL> Parse(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) {
    return Errorf("parse {}: {}", text, parsed.error().message());
  }
  const boost::urls::url_view& u = *parsed;
  URL out;
  out.scheme = std::string(u.scheme());
  // The address without its brackets; "encoded" keeps the bytes as written.
  if (u.host_type() == boost::urls::host_type::ipv6) {
    out.host = std::string(u.encoded_host_address());
  } else {
    out.host = std::string(u.encoded_host());
  }
  if (u.has_port()) {
    out.port = std::string(u.port());
    // The parser of this Boost release lets any characters through here.
    for (char c : *out.port) {
      if (c < '0' || c > '9') return Errorf("parse {}: invalid port {}", text, *out.port);
    }
  }
  out.path = std::string(u.encoded_path());
  // After an authority a path begins with "/"; this Boost release takes the
  // letters of "host:port" after the colon for one.
  if (u.has_authority() && !out.path.empty() && out.path.front() != '/') {
    return Errorf("parse {}: invalid port", text);
  }
  return out;
}

}  // namespace platform::url
