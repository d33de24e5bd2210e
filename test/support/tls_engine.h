// An engine stand-in for tests that talk TLS to a machine's engine: openssl's
// TLS server on a free loopback port, asking for a client certificate from the
// authority in `dir`/ca.pem, presenting `dir`/server.pem, and answering every
// GET with the file of that path under `root` (so root/v1.15/version is the
// engine's version answer). Ended with the object. `extra_options` are more
// words for openssl s_server, such as "-num_tickets 0" for an engine that
// sends no session ticket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <signal.h>

#include "platform/process/process.h"

namespace test::support {

class TLSEngine {
 public:
  TLSEngine(const std::filesystem::path& root, const std::filesystem::path& dir,
            const std::string& extra_options = "") {
    auto watcher = std::make_shared<AcceptWatcher>();
    std::string script =
        "cd \"$1\" && exec openssl s_server -accept 127.0.0.1:0 -WWW -Verify 1"
        " -cert \"$2/server.pem\" -key \"$2/server-key.pem\""
        " -CAfile \"$2/ca.pem\" -verify_return_error " +
        extra_options;
    auto cmd =
        platform::process::MakeCommand("sh", {"-c", script, "engine", root.string(), dir.string()});
    cmd.stdout_writer = watcher;
    auto child = platform::process::Start(std::move(cmd));
    if (child) {
      child_.emplace(std::move(*child));
      addr_ = watcher->Addr();
    }
  }
  ~TLSEngine() {
    if (child_) {
      ::kill(child_->Pid(), SIGTERM);
      (void)child_->Wait();
    }
  }
  TLSEngine(const TLSEngine&) = delete;
  TLSEngine& operator=(const TLSEngine&) = delete;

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

}  // namespace test::support
