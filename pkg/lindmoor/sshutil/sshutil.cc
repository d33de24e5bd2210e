/*
 * Turns what a driver reports into an SSH connection. NewSSHClient collects host, port, key and
 * user through newSSHHost, lets KeyPath settle the key file, builds the client configuration and
 * then dials. Failures before the dial return at once with a wrapped message; only the dial is
 * retried.
 */
#include "pkg/lindmoor/sshutil/sshutil.h"

#include <chrono>
#include <cstdlib>

#include "libcastwick/ssh/client.h"
#include "pkg/util/retry/retry.h"
#include "platform/log/log.h"

namespace lindmoor::sshutil {

using platform::Error;
using platform::Result;

// An empty key path is passed on as reported; KeyPath resolves it later.
Result<sshHost> newSSHHost(castwick::drivers::Driver& d) {
  auto ip = d.GetSSHHostname();
  if (!ip) return Error::Wrap("Error getting ssh host name for driver", std::move(ip).error());
  auto port = d.GetSSHPort();
  if (!port) return Error::Wrap("Error getting ssh port for driver", std::move(port).error());
  return sshHost{*ip, *port, d.GetSSHKeyPath(), d.GetSSHUsername()};
}

std::string KeyPath(const sshHost& h) {
  if (!h.SSHKeyPath.empty()) return h.SSHKeyPath;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.ssh/id_rsa";
}

Result<std::unique_ptr<platform::ssh::Connection>> NewSSHClient(castwick::drivers::Driver& d) {
  auto h = newSSHHost(d);
  if (!h) return Error::Wrap("Error creating new ssh host from driver", std::move(h).error());
  castwick::ssh::Auth auth{{}, {KeyPath(*h)}};
  // Logs the driver's own key path, which is empty even when KeyPath has fallen back to the
  // default key.
  platform::log::Info("new ssh client: {{IP:{} Port:{} SSHKeyPath:{} Username:{}}}", h->IP, h->Port,
                      h->SSHKeyPath, h->Username);
  auto config = castwick::ssh::NewNativeConfig(h->Username, auth);
  if (!config) {
    // The credentials print plainly, passwords first: there are none here.
    return Error::Wrap(
        fmt::format("Error creating new native config from ssh using: {}, {{[] [{}]}}", h->Username,
                    auth.Keys[0]),
        std::move(config).error());
  }
  std::unique_ptr<platform::ssh::Connection> conn;
  auto r = util::retry::Expo(
      [&]() -> platform::Status {
        // The configuration is built once and reused by each attempt.
        auto c = platform::ssh::Connection::Dial(h->IP, h->Port, *config);
        if (!c) {
          platform::log::Warning("dial failure (will retry): {}", c.error().Text());
          return std::move(c).error();
        }
        // Set only by a successful dial, so conn holds a connection whenever the retry reports
        // success.
        conn = std::move(*c);
        return platform::Ok();
      },
      std::chrono::milliseconds(250), std::chrono::seconds(2));
  if (!r) return std::move(r).error();
  return conn;
}

}  // namespace lindmoor::sshutil
