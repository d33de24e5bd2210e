/*
 * Runs the server on detached threads and drives it through real loopback sockets, except for one
 * test that feeds RequestReader by hand. Each server hands its system-chosen port back through a
 * promise before a client connects. Handlers either reply from another thread or park the reply
 * under a mutex until the test releases it, which is how requests are kept waiting. Clients use
 * blocking sockets with a receive time-out and tell whole answers apart by the blank line and the
 * five bytes of "allow".
 */
#include "platform/httpserver/server.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/httpserver/reader.h"

namespace platform::httpserver {
namespace {

using namespace std::chrono_literals;

// One server for the whole test program, on a port of its own choosing. Its
// handler answers "allow" at once, except for the path /hold, whose replies
// wait until Release is called.
class TestServer {
 public:
  // The server is never deleted: its detached thread uses the mutex and the held replies until the
  // process ends.
  static TestServer& Get() {
    static TestServer* server = new TestServer();
    return *server;
  }
  int Port() const { return port_; }
  int Requests() { return requests_.load(); }
  // The swap empties held_ under the lock, so each reply is called once, as Reply demands. The
  // calls come after the lock is let go, so that the handler, which takes mu_ on the server's
  // thread, is not kept waiting by them.
  void Release() {
    std::vector<Reply> held;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held.swap(held_);
    }
    for (auto& reply : held) reply("allow");
  }
  size_t Held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
  }

 private:
  // Returns only once on_listening has delivered the port, so port_ is set before a client can ask
  // for it.
  TestServer() {
    std::promise<int> bound;
    std::thread([this, &bound] {
      auto st = ListenAndServe(
          "127.0.0.1", 0,
          [this](const Request& req, Reply reply) {
            requests_++;
            if (req.target == "/hold") {
              std::lock_guard<std::mutex> lock(mu_);
              // The stored reply holds a shared pointer to its connection, which therefore stays
              // open and keeps its place until the reply has been called and dropped.
              held_.push_back(std::move(reply));
              return;
            }
            // Replies may come from any thread.
            std::thread([reply = std::move(reply)] { reply("allow"); }).detach();
          },
          {}, [&bound](int port) { bound.set_value(port); });
      // ListenAndServe returns only when listening has failed, so getting here at all is a
      // failure.
      ADD_FAILURE() << "server ended: " << (st ? "" : st.error().Text());
    }).detach();
    port_ = bound.get_future().get();
  }

  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::vector<Reply> held_;
};

class Client {
 public:
  explicit Client(int port = TestServer::Get().Port()) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Five seconds without a byte make recv fail, so a missing answer fails its test instead of
    // hanging the program.
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~Client() {
    // Hangup leaves -1 here. Closing the old number twice could close a descriptor that another
    // client has since been given.
    if (fd_ >= 0) close(fd_);
  }
  // send may take only part of the data, hence the loop. The server may close while a refused head
  // is still being sent; MSG_NOSIGNAL turns the SIGPIPE that would end the test program into an
  // error, and the test then judges by what it reads.
  void Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Reads until `want` responses have arrived whole, or the peer closes.
  std::string ReadResponses(int want, bool head = false) {
    std::string all;
    char buf[4096];
    while (CountComplete(all, head) < want) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // A close, a time-out and an error all end the read, and the caller gets whatever had
      // arrived.
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }
  // True when the server closed the connection.
  bool ReadsEnd() {
    char buf[4096];
    while (true) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      // A time-out or a reset is not an orderly close, so it counts as false.
      if (n < 0) return false;
    }
  }
  void Hangup() {
    close(fd_);
    fd_ = -1;
  }

 private:
  // Counts answers that are whole. Without `head`, the blank line must be followed by the five
  // bytes of "allow": an answer that so far ends in "\r\n\r\nallo" is not counted yet. With
  // `head`, the blank line alone completes an answer.
  static int CountComplete(const std::string& s, bool head) {
    int count = 0;
    size_t pos = 0;
    while ((pos = s.find("\r\n\r\n", pos)) != std::string::npos) {
      pos += 4;
      if (!head) {
        if (s.size() < pos + 5) break;
        pos += 5;
      }
      count++;
    }
    return count;
  }
  int fd_ = -1;
};

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

TEST(ServerTest, AnyMethodAndPathIsAnsweredAllowWithItsLength) {
  for (const char* line :
       {"GET / HTTP/1.1", "POST /a/b?c=d HTTP/1.1", "DELETE /x HTTP/1.1", "BREW /pot HTTP/1.1"}) {
    Client c;
    c.Send(std::string(line) + "\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string r = c.ReadResponses(1);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // check.
    EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("Content-Length: 5\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("chunked"), std::string::npos);
    // The last nine bytes are the blank line (4) and the body (5), so nothing follows the body.
    EXPECT_EQ(r.substr(r.size() - 9), "\r\n\r\nallow");
    EXPECT_TRUE(c.ReadsEnd()) << "connection: close must close";
  }
}

TEST(ServerTest, KeepAlivePipeliningHttp10AndHead) {
  Client c;
  c.Send(
      "GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /3 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string r = c.ReadResponses(3);
  EXPECT_EQ(Count(r, "HTTP/1.1 200 OK"), 3) << r;
  EXPECT_EQ(Count(r, "allow"), 3);

  Client head;
  head.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // The answer to HEAD announces five bytes but sends none, so answers are counted by their blank
  // lines here.
  std::string hr = head.ReadResponses(2, true);
  hr += head.ReadResponses(0);
  EXPECT_EQ(Count(hr, "Content-Length: 5"), 2) << hr;
  EXPECT_EQ(Count(hr, "allow"), 1) << "HEAD has no body: " << hr;

  Client old;
  old.Send("GET / HTTP/1.0\r\n\r\n");
  std::string o = old.ReadResponses(1);
  EXPECT_EQ(o.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << o;
  EXPECT_TRUE(old.ReadsEnd()) << "HTTP/1.0 without keep-alive closes";
}

TEST(ServerTest, BodiesAreDiscardedAndTheConnectionGoesOn) {
  Client c;
  // 8 MiB is half the body limit, so the body must be read through and not refused.
  std::string body(8 << 20, 'x');
  c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n");
  c.Send(body);
  // This chunked body is one chunk of five bytes, the zero chunk and an empty trailer. A byte of
  // either body left unread would be taken for the start of the next head and spoil the answers
  // that follow.
  c.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(Count(c.ReadResponses(3), "allow"), 3);
}

TEST(ServerTest, HostileClientsEndOnlyTheirOwnConnection) {
  Client big;
  big.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 10, 'a') + "\r\n\r\n");
  std::string r = big.ReadResponses(1);
  EXPECT_EQ(r.rfind("HTTP/1.1 431", 0), 0u) << r.substr(0, 60);

  Client bad;
  bad.Send("this is not http\r\n\r\n");
  EXPECT_EQ(bad.ReadResponses(1).rfind("HTTP/1.1 400", 0), 0u);

  Client fine;
  fine.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(fine.ReadResponses(1).find("allow"), std::string::npos);
}

TEST(ServerTest, HeadsWithHugeFieldsAreTakenOrRefusedNeverThrown) {
  const std::string k64(size_t{64} * 1024, 'v');
  struct Case {
    std::string head;
    const char* status;
  };
  // The third head holds three 64 KiB fields, far below the 1 MiB limit on the whole head. In the
  // fourth the value alone fills that limit, so the head passes it. The last is a 70 KiB line
  // without a colon: its size is allowed, so it gets 400 for its form and not 431.
  const std::vector<Case> cases = {
      {"X-Value: " + k64 + "\r\n", "200"},
      {std::string(size_t{64} * 1024, 'N') + ": v\r\n", "200"},
      {"A: " + k64 + "\r\nB: " + k64 + "\r\nC: " + k64 + "\r\n", "200"},
      {"X-Value: " + std::string(RequestReader::kHeadLimit, 'v') + "\r\n", "431"},
      {std::string(size_t{70} * 1024, 'N') + "\r\n", "400"},
  };
  for (const auto& c : cases) {
    Client client;
    client.Send("GET / HTTP/1.1\r\nHost: x\r\n" + c.head + "Connection: close\r\n\r\n");
    std::string r = client.ReadResponses(1);
    EXPECT_EQ(r.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << r.substr(0, 60);
    EXPECT_TRUE(client.ReadsEnd());
  }
  Client fine;
  fine.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(fine.ReadResponses(1).find("allow"), std::string::npos);
}

TEST(ServerTest, BetweenRequestsAConnectionHoldsNoLargeBuffer) {
  RequestReader reader;
  std::string request =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(size_t{900} * 1024, 'b') +
      "\r\n\r\nGET /next HTTP/1.1\r\n";
  size_t off = 0;
  size_t most = 0;
  std::vector<ReadStep::Kind> kinds;
  while (off < request.size()) {
    auto room = reader.Room();
    // Room is empty once the reader has failed or finished a request; the loop would then copy
    // nothing and never end.
    ASSERT_FALSE(room.empty());
    size_t n = std::min(room.size(), request.size() - off);
    std::copy_n(request.data() + off, n, room.data());
    reader.Commit(n);
    off += n;
    // Measured before Next, which shrinks the buffer as soon as the head is complete.
    most = std::max(most, reader.Held());
    for (auto step = reader.Next(); step.kind != ReadStep::Kind::kMore; step = reader.Next()) {
      kinds.push_back(step.kind);
    }
  }
  // After one request the reader stays done until Resume, so the start of the second head is kept
  // but not parsed.
  EXPECT_EQ(kinds, (std::vector<ReadStep::Kind>{ReadStep::Kind::kRequest}));
  // Shows that the buffer really grew past the big field, so the small figures below come from
  // giving memory back.
  EXPECT_GT(most, size_t{900} * 1024);
  // What stays is the start of the next head, which came with the last read,
  // while the answer is pending and after it.
  EXPECT_LT(reader.Held(), size_t{64});
  // Resume resets only the parsing state and leaves the buffer alone: the 20 bytes of "GET /next
  // HTTP/1.1\r\n" are still all it holds.
  reader.Resume();
  EXPECT_LT(reader.Held(), size_t{64});
}

// A server with `slots` connections at most, whose replies all wait until
// released.
class SmallServer {
 public:
  // Gets its few slots without changing the process limit, because the server allows the limit
  // less the reserve. With a limit of 1024 and 4 slots the reserve is 1020, and 1024 - 1020 leaves
  // 4 connections.
  explicit SmallServer(int slots) {
    rlimit lim{};
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The server keeps this many descriptors free of the open ones.
    int reserved = static_cast<int>(lim.rlim_cur) - slots;
    std::promise<int> bound;
    std::thread([this, reserved, &bound] {
      auto st = ListenAndServe(
          "127.0.0.1", 0,
          [this](const Request&, Reply reply) {
            std::lock_guard<std::mutex> lock(mu_);
            held_.push_back(std::move(reply));
          },
          Options{reserved}, [&bound](int port) { bound.set_value(port); });
      ended_ = true;
      ADD_FAILURE() << "server ended: " << (st ? "" : st.error().Text());
    }).detach();
    port_ = bound.get_future().get();
  }
  int Port() const { return port_; }
  size_t Held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
  }
  void Release() {
    std::vector<Reply> held;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held.swap(held_);
    }
    for (auto& reply : held) reply("allow");
  }
  bool Ended() const { return ended_; }

 private:
  int port_ = 0;
  std::atomic<bool> ended_{false};
  std::mutex mu_;
  std::vector<Reply> held_;
};

TEST(ServerTest, MoreWaitingRequestsThanSlotsAreAllAnswered) {
  constexpr int kSlots = 4;
  constexpr int kClients = 12;
  auto* server = new SmallServer(kSlots);  // its thread outlives the test
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; i++) {
    // connect succeeds as soon as the kernel has queued the connection, so clients beyond the
    // fourth do not block here although the server has not accepted them.
    clients.push_back(std::make_unique<Client>(server->Port()));
    clients.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  // Every slot holds a request that waits; the others wait in the queue.
  auto end = std::chrono::steady_clock::now() + 5s;
  while (server->Held() < kSlots && std::chrono::steady_clock::now() < end) {
    std::this_thread::yield();
  }
  // Nothing has been released yet, so the count cannot pass the number of slots.
  ASSERT_EQ(server->Held(), size_t{kSlots});
  // Replies are released as the requests come in, while the clients read.
  std::atomic<bool> stop{false};
  // One release could answer four clients at most. Each answered connection closes and frees its
  // slot for a queued client, so twelve clients need at least three rounds.
  std::thread releaser([&] {
    while (!stop) {
      server->Release();
      std::this_thread::yield();
    }
  });
  int answered = 0;
  for (auto& c : clients) {
    if (c->ReadResponses(1).find("allow") != std::string::npos) answered++;
  }
  stop = true;
  releaser.join();
  EXPECT_EQ(answered, kClients);
  EXPECT_FALSE(server->Ended());
}

TEST(ServerTest, SilentAndWaitingClientsDelayNobody) {
  std::vector<std::unique_ptr<Client>> silent;
  silent.reserve(200);
  for (int i = 0; i < 200; i++) silent.push_back(std::make_unique<Client>());
  // One client waits for a reply that is held back, another hangs up while
  // its reply is held.
  Client waiting;
  // No other test asks for /hold, so the two held replies waited for below are the ones of these
  // two clients.
  waiting.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  Client gone;
  gone.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  while (TestServer::Get().Held() < 2) std::this_thread::sleep_for(1ms);
  gone.Hangup();

  auto start = std::chrono::steady_clock::now();
  Client c;
  c.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(c.ReadResponses(1).find("allow"), std::string::npos);
  // The bound is well under the client's five-second time-out, so an answer that is merely late
  // fails too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // This also calls the reply of the client that hung up; the last client shows that the server
  // goes on serving after it.
  TestServer::Get().Release();
  EXPECT_NE(waiting.ReadResponses(1).find("allow"), std::string::npos);
  Client after;
  after.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(after.ReadResponses(1).find("allow"), std::string::npos);
}

}  // namespace
}  // namespace platform::httpserver
