// TLS peers for tests: openssl's TLS server on a free loopback port, and an
// engine stand-in built on it that asks for a client certificate from the
// authority in `dir`/ca.pem, presents `dir`/server.pem, and answers every GET
// with the file of that path under `root` (so root/v1.15/version is the
// engine's version answer). `extra_options` are more words for openssl
// s_server, such as "-num_tickets 0" for an engine that sends no session
// ticket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>

#include "platform/process/process.h"

namespace test::support {

// openssl's TLS server on a free loopback port, run in the folder `root` with
// `options` as its words after the listening address. Ended with the object.
class TLSServer {
 public:
  TLSServer(const std::filesystem::path& root, const std::vector<std::string>& options) {
    auto watcher = std::make_shared<AcceptWatcher>();
    std::vector<std::string> args = {
        "-c", "cd \"$1\" && shift && exec openssl s_server -accept 127.0.0.1:0 \"$@\"",
        "tls-server", root.string()};
    args.insert(args.end(), options.begin(), options.end());
    auto cmd = platform::process::MakeCommand("sh", std::move(args));
    cmd.stdout_writer = watcher;
    auto child = platform::process::Start(std::move(cmd));
    if (child) {
      child_.emplace(std::move(*child));
      addr_ = watcher->Addr();
    }
  }
  ~TLSServer() {
    if (child_) {
      ::kill(child_->Pid(), SIGTERM);
      (void)child_->Wait();
    }
  }
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  // "127.0.0.1:<port>", or empty when the server did not come up.
  const std::string& Addr() const { return addr_; }

 private:
  // Collects the server's output and tells when it printed its listening line.
  class AcceptWatcher : public platform::io::Writer {
   public:
    platform::Result<size_t> Write(std::string_view data) override {
      std::lock_guard lock(mu_);
      text_.append(data);
      size_t at = text_.find("ACCEPT ");
      size_t end = at == std::string::npos ? at : text_.find('\n', at);
      if (end != std::string::npos) {
        addr_ = text_.substr(at + 7, end - at - 7);
        cv_.notify_all();
      }
      return data.size();
    }
    std::string Addr() {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !addr_.empty(); });
      return addr_;
    }

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_, addr_;
  };

  std::optional<platform::process::Child> child_;
  std::string addr_;
};

// The engine stand-in: a TLSServer that answers GETs with the files under
// `root` and asks for a client certificate of the authority in `dir`.
class TLSEngine : public TLSServer {
 public:
  TLSEngine(const std::filesystem::path& root, const std::filesystem::path& dir,
            const std::string& extra_options = "")
      : TLSServer(root, Options(dir, extra_options)) {}

 private:
  static std::vector<std::string> Options(const std::filesystem::path& dir,
                                          const std::string& extra_options) {
    std::vector<std::string> o = {"-WWW",
                                  "-Verify",
                                  "1",
                                  "-cert",
                                  (dir / "server.pem").string(),
                                  "-key",
                                  (dir / "server-key.pem").string(),
                                  "-CAfile",
                                  (dir / "ca.pem").string(),
                                  "-verify_return_error"};
    std::istringstream words(extra_options);
    for (std::string w; words >> w;) o.push_back(w);
    return o;
  }
};

}  // namespace test::support
