// For tests: an HTTP server on loopback (TCP or a Unix socket) that plays
// answers given in advance, byte for byte, and keeps the requests it got.
// One connection at a time; each answer closes its connection.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test::support {

class FakeServer {
 public:
  // Raw answers, one for each connection in turn, such as
  // "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}".
  explicit FakeServer(std::vector<std::string> answers, std::string unix_path = "")
      : answers_(std::move(answers)), unix_path_(std::move(unix_path)) {
    if (unix_path_.empty()) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      Check(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");
      socklen_t len = sizeof addr;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, unix_path_.c_str(), sizeof addr.sun_path - 1);
      unlink(unix_path_.c_str());
      Check(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");
    }
    Check(listen(fd_, 8), "listen");
    thread_ = std::thread([this] {
      for (const std::string& answer : answers_) Serve(answer);
    });
  }
  ~FakeServer() {
    // Wake an accept that waits for a request that never came.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    if (!unix_path_.empty()) unlink(unix_path_.c_str());
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int Port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // A server that cannot listen would make every test of it fail for the
  // wrong reason; it stops the test program instead, saying why.
  static void Check(int rc, const char* what) {
    if (rc == 0) return;
    std::perror(what);
    std::abort();
  }

  void Serve(const std::string& answer) {
    int conn = accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || req.size() < want) {
      ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      size_t head_end = req.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        size_t body = 0;
        std::string lower;
        for (char c : req.substr(0, head_end)) lower.push_back(static_cast<char>(std::tolower(c)));
        size_t cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos) body = std::stoul(req.substr(cl + 17));
        want = head_end + 4 + body;
      }
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    size_t off = 0;
    while (off < answer.size()) {
      ssize_t n = send(conn, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(conn);
  }

  std::vector<std::string> answers_;
  std::string unix_path_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
  std::thread thread_;
};

// "HTTP/1.1 <status>" with a length header and `body`.
inline std::string Answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace test::support
