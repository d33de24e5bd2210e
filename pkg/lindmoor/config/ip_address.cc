/*
 * Turns text into an address by trying IPv4 first and then IPv6, and gives an error for anything
 * else. IPv4 text is kept as given, while IPv6 is parsed and printed again.
 */
#include "pkg/lindmoor/config/ip_address.h"

#include <array>

#include <arpa/inet.h>

#include "platform/text/quote.h"

namespace lindmoor::config {

platform::Result<IPAddress> IPAddress::Parse(std::string_view text) {
  if (text.empty()) return IPAddress();
  // inet_pton needs a terminated text; an embedded NUL must not cut it short.
  const std::string s(text);
  if (s.find('\0') == std::string::npos) {
    std::array<unsigned char, 16> bytes{};
    std::array<char, INET6_ADDRSTRLEN> shown{};
    if (inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) return IPAddress(s);
    // Different spellings thus end up as equal texts: "fd00:0:0:0:0:0:0:1" becomes "fd00::1".
    if (inet_pton(AF_INET6, s.c_str(), bytes.data()) == 1 &&
        inet_ntop(AF_INET6, bytes.data(), shown.data(), shown.size()) != nullptr) {
      return IPAddress(std::string(shown.data()));
    }
  }
  return platform::Errorf("invalid IP address: {}", platform::text::Quote(text));
}

}  // namespace lindmoor::config
