// The built daemon run as a child of the test, with the scripted guest's
// folder as its search path and working directory. Its standard output and
// error go to files that the test reads while it runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "test/system/scripted_guest.h"

namespace hushgate::systemtest {

struct StartOptions {
  // The daemon's descriptor limits, when given.
  std::optional<int> soft_files;
  std::optional<int> hard_files;
  // Starts it with its standard input, output and error closed.
  bool closed_streams = false;
  // Starts it with SIGCHLD ignored, as some parents pass it on.
  bool ignore_sigchld = false;
};

class DaemonProcess {
 public:
  DaemonProcess(const ScriptedGuest& guest, std::vector<std::string> args,
                StartOptions options = {});
  ~DaemonProcess();  // kills the daemon if it still runs
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the daemon's standard error holds `text` `times` times.
  bool WaitForLog(const std::string& text, int times = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits for the daemon to end; its exit status, or -1 when it did not end.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void Kill();
  // CPU time (user and system) that the daemon has used so far.
  std::chrono::milliseconds CpuTime() const;
  // Whether it still runs (it has not ended).
  bool Running();
  // Its private memory (RssAnon), in KiB.
  long RssAnonKiB() const;
  // What its descriptor `fd` is ("/dev/null", "socket:[123]", ...).
  std::string Descriptor(int fd) const;
  // How many of its descriptors are sockets.
  int Sockets() const;

 private:
  pid_t pid_ = -1;
  std::string out_path_;
  std::string err_path_;
};

// Counts the occurrences of `what` in `text`.
int Count(const std::string& text, const std::string& what);

// What came back for one request: everything the daemon sent, and whether
// it closed the connection (rather than the client giving up waiting).
struct Exchanged {
  std::string response;
  bool closed_by_daemon = false;
};

// Sends `request` whole to 127.0.0.1:8080 and reads until the daemon closes
// the connection or `limit` passes. Retries connecting until it listens.
Exchanged Exchange(const std::string& request, std::chrono::milliseconds limit);

// A GET (or `request`, sent whole) to 127.0.0.1:8080. Retries connecting
// until the daemon listens. Returns the body, or an empty text when the
// connection closed without a whole answer.
std::string Ask(
    const std::string& request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
    std::chrono::milliseconds limit = std::chrono::seconds(20));

// An open connection that sends nothing.
class SilentClient {
 public:
  SilentClient();
  ~SilentClient();
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;
  bool Connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace hushgate::systemtest
