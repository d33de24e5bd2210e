// The server under randomized hostile clients for a fixed time: pipelining,
// every body framing, bad bytes at every offset, clients that stop reading,
// resets and closes mid-answer, and errors that arrive while an answer is
// pending, against a handler whose replies come at once, from other threads
// or after a while. Under the sanitizers this is where a fault of the
// connection's timing shows; everywhere it checks that the server stays
// alive, answers a plain client at once, and gives its descriptors back.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/httpserver/server.h"

namespace platform::httpserver {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

// The handler's replies: some at once, some from another thread, some held
// for a while and released by a thread of their own.
class Replies {
 public:
  Replies() : releaser_([this] { Loop(); }) {}
  ~Replies() {
    stop_ = true;
    releaser_.join();
  }
  void Take(Reply reply, unsigned dice) {
    switch (dice % 3) {
      case 0:
        reply("allow");
        break;
      case 1:
        std::thread([reply = std::move(reply)] { reply("allow"); }).detach();
        break;
      default: {
        std::lock_guard<std::mutex> lock(mu_);
        held_.push_back(std::move(reply));
      }
    }
  }

 private:
  void Loop() {
    std::mt19937 rng(7);
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
      std::vector<Reply> out;
      {
        std::lock_guard<std::mutex> lock(mu_);
        out.swap(held_);
      }
      for (auto& r : out) r("allow");
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& r : held_) r("allow");
    held_.clear();
  }
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Reply> held_;
  std::thread releaser_;
};

class Socket {
 public:
  explicit Socket(int port, int rcvbuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool Ok() const { return fd_ >= 0; }

  // Sends what the peer takes within `limit`; false when it stopped taking.
  bool Send(std::string_view data, std::chrono::milliseconds limit = 2s) {
    auto end = Clock::now() + limit;
    size_t off = 0;
    while (off < data.size()) {
      if (!Wait(POLLOUT, end)) return false;
      ssize_t n = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until the peer closes or `limit` passes.
  std::string ReadAll(std::chrono::milliseconds limit = 3s) {
    std::string got;
    auto end = Clock::now() + limit;
    char buf[16384];
    while (Wait(POLLIN, end)) {
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void ShutWrite() { shutdown(fd_, SHUT_WR); }
  // Closes with a reset rather than an orderly end.
  void Reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd_);
    fd_ = -1;
  }

 private:
  bool Wait(short events, Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd_, events, 0};
    return poll(&p, 1, static_cast<int>(left.count())) > 0;
  }
  int fd_ = -1;
};

int Count(const std::string& s, std::string_view what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

const char kGet[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const char kChunkedHead[] = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

// One client's turn, picked by the dice.
void Turn(int port, std::mt19937& rng) {
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  switch (pick(8)) {
    case 0: {  // pipelining, every answer read
      int n = static_cast<int>(pick(40)) + 1;
      Socket s(port);
      std::string all;
      for (int i = 0; i < n; i++) all += kGet;
      all += "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      if (!s.Send(all)) return;
      std::string got = s.ReadAll();
      EXPECT_EQ(Count(got, "allow"), n + 1) << got.substr(0, 200);
      break;
    }
    case 1: {  // bodies of each framing, in pieces
      Socket s(port);
      std::string body(pick(5000), 'b');
      std::string req =
          "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body + kChunkedHead;
      for (int i = 0; i < 3; i++) req += "7;ext=\"v\"\r\nchunked\r\n";
      req += "0\r\nX-Trailer: t\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      for (size_t off = 0; off < req.size();) {
        size_t n = std::min<size_t>(req.size() - off, pick(300) + 1);
        if (!s.Send(std::string_view(req).substr(off, n))) return;
        off += n;
      }
      EXPECT_EQ(Count(s.ReadAll(), "allow"), 3);
      break;
    }
    case 2: {  // a bad byte at any offset: answers, then maybe an error, then the close
      std::string req = std::string(kChunkedHead) + "5\r\nhello\r\n0\r\n\r\n" + kGet;
      req[pick(static_cast<unsigned>(req.size()))] = static_cast<char>(pick(256));
      Socket s(port);
      if (!s.Send(req)) return;
      s.ShutWrite();
      std::string got = s.ReadAll();
      for (size_t p = got.find("HTTP/1.1 "); p != std::string::npos;
           p = got.find("HTTP/1.1 ", p + 1)) {
        std::string status = got.substr(p + 9, 3);
        EXPECT_TRUE(status == "200" || status == "400" || status == "413" || status == "431")
            << got;
      }
      break;
    }
    case 3: {  // stops reading while the answers pile up; then a chunk size that is bad
      Socket s(port, 4096);
      std::string all;
      for (int i = 0; i < 4000; i++) all += kGet;
      all += kChunkedHead;
      (void)s.Send(all, 300ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(30)));
      (void)s.Send("zz\r\n", 100ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(30)));
      if (pick(2) == 0) {
        s.Reset();
      } else {
        (void)s.ReadAll(200ms);
      }
      break;
    }
    case 4: {  // a reset or a close in the middle of an answer
      Socket s(port, 4096);
      std::string all;
      for (int i = 0; i < 300; i++) all += kGet;
      (void)s.Send(all, 200ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(5)));
      if (pick(2) == 0) s.Reset();
      break;
    }
    case 5: {  // an error that comes while the answer is pending
      Socket s(port);
      (void)s.Send(kChunkedHead);
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(10)));
      (void)s.Send("5\r\nhello\r\nzz\r\n");
      std::string got = s.ReadAll(1s);
      EXPECT_EQ(Count(got, "HTTP/1.1 400"), 1) << got;
      break;
    }
    case 6: {  // heads that end at and past the limit, and chunk lines past theirs
      Socket s(port);
      std::string big(size_t{1} << 20, 'a');
      std::string req = pick(2) == 0 ? "GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n"
                                     : std::string(kChunkedHead) + "1;" + big + "\r\n";
      (void)s.Send(req, 500ms);
      if (pick(2) == 0) s.Reset();
      break;
    }
    default: {  // half-closed after the request: the answer still comes
      Socket s(port);
      if (!s.Send(kGet)) return;
      s.ShutWrite();
      EXPECT_EQ(Count(s.ReadAll(), "allow"), 1);
      break;
    }
  }
}

TEST(HostileClientsTest, TheServerOutlivesAnyTimingOfAnyClient) {
  // The server's thread never ends, and requests that clients left behind
  // reach the handler after the test: what it uses outlives the test.
  struct Shared {
    Replies replies;
    std::atomic<unsigned> dice{0};
    std::atomic<bool> ended{false};
  };
  auto* shared = new Shared();
  std::promise<int> bound;
  std::thread([shared, &bound] {
    auto st = ListenAndServe(
        "127.0.0.1", 0,
        [shared](const Request&, Reply reply) {
          shared->replies.Take(std::move(reply), shared->dice++);
        },
        {}, [&bound](int port) { bound.set_value(port); });
    shared->ended = true;
  }).detach();
  int port = bound.get_future().get();
  {
    Socket first(port);
    ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_NE(first.ReadAll().find("allow"), std::string::npos);
  }
  int rest = OpenDescriptors();

  constexpr int kClients = 6;
  auto end = Clock::now() + 8s;
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([port, end, c] {
      std::mt19937 rng(static_cast<unsigned>(c) * 7919u + 1u);
      while (Clock::now() < end) Turn(port, rng);
    });
  }
  for (auto& t : clients) t.join();

  ASSERT_FALSE(shared->ended) << "the server ended";
  {
    auto start = Clock::now();
    Socket plain(port);
    ASSERT_TRUE(plain.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_NE(plain.ReadAll().find("allow"), std::string::npos);
    EXPECT_LT(Clock::now() - start, 1s);
  }

  // Every connection is given back once its clients have gone.
  auto limit = Clock::now() + 5s;
  while (OpenDescriptors() > rest && Clock::now() < limit) std::this_thread::sleep_for(10ms);
  EXPECT_LE(OpenDescriptors(), rest);
}

}  // namespace
}  // namespace platform::httpserver
