/*
 * Starts the daemon with fork and execve, follows it through its process id and two output files,
 * and talks to it over loopback port 8080. The state that the methods share is pid_: positive
 * until the child is reaped, then -1, set by whichever of WaitExit, Running and Kill reaps it. The
 * readings of CPU time, memory and descriptors build /proc paths from pid_, so they must come
 * before that. The client functions need no DaemonProcess: Exchange retries Connect until the port
 * answers, and Ask cuts the body out of what Exchange received.
 */
#include "test/system/daemon_process.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test/support/read_file.h"

namespace hushgate::systemtest {
namespace {

using namespace std::chrono_literals;
using test::support::ReadFile;

// Makes one attempt and returns a descriptor that the caller must close, or -1. Close-on-exec
// keeps the socket out of a daemon that the test starts later.
int Connect() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Matches may overlap, since the search goes on one character after the last start: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

DaemonProcess::DaemonProcess(const ScriptedGuest& guest, std::vector<std::string> args,
                             StartOptions options) {
  out_path_ = guest.Dir() + "/daemon.out";
  err_path_ = guest.Dir() + "/daemon.err";
  std::string binary = HUSHGATE_BINARY;
  std::vector<std::string> argv_text = {binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  // The pointers lead into the strings of argv_text, which must therefore not change again before
  // execve.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string path = "PATH=" + guest.Bin();
  std::string home = "HOME=" + guest.Dir();
  // The whole environment: commands that the daemon looks up by name resolve in the guest's
  // folder, not among the host's tools.
  std::vector<char*> envp = {path.data(), home.data(), nullptr};
  std::string work = guest.Work();

  pid_ = fork();
  if (pid_ == 0) {
    // O_TRUNC drops what an earlier daemon of the same guest logged, so that counts in the log
    // concern this one alone.
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    // _exit, unlike exit, runs none of the test's exit handlers and does not flush its copied
    // output buffers a second time.
    if (out < 0 || err < 0 || in < 0 || chdir(work.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    if (options.closed_streams) {
      close(0);
      close(1);
      close(2);
    }
    // An ignored signal stays ignored across execve, where a handler would be reset.
    if (options.ignore_sigchld) (void)signal(SIGCHLD, SIG_IGN);
    rlimit lim{};
    // Starting from the present pair keeps the inherited value of a limit that was not given.
    getrlimit(RLIMIT_NOFILE, &lim);
    // The hard limit first, so that a soft one above the old hard one fits.
    if (options.hard_files) lim.rlim_max = static_cast<rlim_t>(*options.hard_files);
    if (options.soft_files) lim.rlim_cur = static_cast<rlim_t>(*options.soft_files);
    if ((options.soft_files || options.hard_files) && setrlimit(RLIMIT_NOFILE, &lim) != 0) {
      _exit(126);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

DaemonProcess::~DaemonProcess() { Kill(); }

// May be called again, or after the daemon's end was seen. The guard matters: kill with -1 would
// signal every process the test is allowed to signal. The waitpid returns only when the daemon is
// gone, so its listening socket is closed by then.
void DaemonProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string DaemonProcess::Stdout() const { return ReadFile(out_path_); }
std::string DaemonProcess::Stderr() const { return ReadFile(err_path_); }

bool DaemonProcess::WaitForLog(const std::string& text, int times,
                               std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (Count(Stderr(), text) >= times) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Also returns -1 when the child was reaped before. After a time-out the daemon runs on and can be
// waited for again.
int DaemonProcess::WaitExit(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // A death by signal maps as in a shell: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

std::chrono::milliseconds DaemonProcess::CpuTime() const {
  std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
  // Fields after the command's name, which ends with the last ')'.
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // The process id and the name are fields 1 and 2, so counting starts at 3; 14 and 15 are user
  // and system time.
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  // Clock ticks to milliseconds: at 100 ticks a second, 7 ticks are 70 ms.
  return std::chrono::milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

// Reaps a daemon that has ended, which discards its status: WaitExit then returns -1.
bool DaemonProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

long DaemonProcess::RssAnonKiB() const {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

std::string DaemonProcess::Descriptor(int fd) const {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd), ec);
  return ec ? "closed" : target.string();
}

int DaemonProcess::Sockets() const {
  int n = 0;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(e.path(), link_ec).string().rfind("socket:", 0) == 0) n++;
  }
  return n;
}

// The limit applies first to connecting and then anew to each recv. Without a connection the
// result is empty and not marked as closed by the daemon.
Exchanged Exchange(const std::string& request, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int fd = -1;
  while ((fd = Connect()) < 0) {
    if (std::chrono::steady_clock::now() > end) return {};
    std::this_thread::sleep_for(10ms);
  }
  // 1500 ms becomes 1 s and 500000 µs. A zero time would mean no time-out at all.
  timeval tv{static_cast<time_t>(limit.count() / 1000),
             static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Exchanged got;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.response.append(buf, static_cast<size_t>(n));
  // recv gives 0 only for an orderly close; a time-out or a reset gives -1 and leaves this false.
  got.closed_by_daemon = n == 0;
  close(fd);
  return got;
}

std::string Ask(const std::string& request, std::chrono::milliseconds limit) {
  std::string all = Exchange(request, limit).response;
  size_t head = all.find("\r\n\r\n");
  if (head == std::string::npos) return "";
  return all.substr(head + 4);
}

// A single attempt: the daemon must listen already, or the caller must check Connected().
SilentClient::SilentClient() : fd_(Connect()) {}
SilentClient::~SilentClient() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace hushgate::systemtest
