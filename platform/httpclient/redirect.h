// Where a redirect may lead. What came over TLS must not be handed on to a
// plain connection: a redirect from https to http would let whoever sits on
// the path serve the answer (a disc image has no checksum to catch that).
#pragma once

#include <string_view>

namespace platform::httpclient {

// The protocols that a redirect of a request for `url` may go to, in the
// form of the library's protocol lists.
inline const char* RedirectProtocols(std::string_view url) {
  constexpr std::string_view kTLS = "https://";
  bool tls = url.size() >= kTLS.size();
  for (size_t i = 0; tls && i < kTLS.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    tls = c == kTLS[i];
  }
  return tls ? "https" : "http,https";
}

}  // namespace platform::httpclient
