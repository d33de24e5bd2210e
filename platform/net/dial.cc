/*
 * Resolves a host and tries its addresses in turn until one accepts a TCP connection, with one
 * deadline shared by the attempts. Each socket belongs to an Fd inside Connect, so it is closed on
 * every way out, success included.
 */
#include "platform/net/dial.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace platform::net {
namespace {

// A colon means an IPv6 address, which needs brackets to set it apart from the port: "::1" and 80
// give "[::1]:80".
std::string Addr(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// One connection attempt to one resolved address, within the time left.
Status Connect(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
  // On a non-blocking socket connect returns at once with EINPROGRESS, which lets poll bound the
  // wait.
  io::Fd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!fd) return ErrnoError("socket", errno);
  if (::connect(fd.Get(), ai.ai_addr, ai.ai_addrlen) == 0) return Ok();
  if (errno != EINPROGRESS) return ErrnoError("connect", errno);
  for (;;) {
    // Recomputed each round, so a signal that interrupts poll cannot extend the wait. Less than a
    // millisecond rounds down to 0 and counts as a timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error("i/o timeout");
    pollfd p{fd.Get(), POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("poll", errno);
    if (n == 0) return Error("i/o timeout");
    // A socket turns writable when the connection fails too; SO_ERROR tells which it was.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      return ErrnoError("getsockopt", errno);
    }
    if (err != 0) return ErrnoError("connect", err);
    return Ok();
  }
}

}  // namespace

Status Probe(const std::string& host, int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string addr = Addr(host, port);
  addrinfo hints{};
  // Without a socket type, each address could be listed once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return Errorf("dial tcp {}: {}", addr, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
  // Overwritten by each attempt, so the error reported is that of the last address tried.
  Status last = Error("no address");
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    last = Connect(*ai, deadline);
    if (last) return Ok();
  }
  return Errorf("dial tcp {}: {}", addr, last.error().Text());
}

}  // namespace platform::net
