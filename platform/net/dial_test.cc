/*
 * Probes a real loopback port twice, first while a socket listens on it and then after that socket
 * is closed, and checks the error's prefix and cause.
 */
#include "platform/net/dial.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/io/fd.h"

namespace platform::net {
namespace {

// A listening socket on a free loopback port; closed with the object.
struct Listener {
  io::Fd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  // Port 0 in the bind lets the kernel choose a free one, which getsockname reads back. If a step
  // fails, port stays 0, which the test checks for.
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd.Get(), 1) == 0 &&
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
};

TEST(Probe, AListeningPortAnswersAndAClosedOneIsRefused) {
  int closed = 0;
  {
    Listener l;
    ASSERT_NE(l.port, 0);
    // Nobody calls accept: the kernel completes the handshake for a listening socket by itself.
    EXPECT_TRUE(Probe("127.0.0.1", l.port, std::chrono::seconds(5)));
    closed = l.port;
  }
  auto refused = Probe("127.0.0.1", closed, std::chrono::seconds(5));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(),
              ::testing::StartsWith("dial tcp 127.0.0.1:" + std::to_string(closed) + ": "));
  EXPECT_THAT(refused.error().Text(), ::testing::HasSubstr("refused"));
}

}  // namespace
}  // namespace platform::net
