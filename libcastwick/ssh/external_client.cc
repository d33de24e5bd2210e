#include "libcastwick/ssh/external_client.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libcastwick/log/log.h"
#include "platform/io/fd.h"
#include "platform/process/process.h"
#include "platform/process/spawn.h"
#include "platform/text/quote.h"

extern char** environ;

namespace castwick::ssh {

using platform::Error;
using platform::Result;
using platform::Status;

namespace {

// The mode as "ls -l" shows it, such as -rw-------.
std::string SymbolicMode(mode_t m) {
  std::string s = S_ISDIR(m) ? "d" : "-";
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (m & (0400u >> i)) != 0 ? rwx[i] : '-';
  return s;
}

std::string JoinLine(const std::string& path, const std::vector<std::string>& args) {
  std::string line = path;
  for (const auto& a : args) line += " " + a;
  return line;
}

// Reads the pipe that it owns.
class PipeReader : public platform::io::Reader {
 public:
  explicit PipeReader(platform::io::Fd fd) : fd_(std::move(fd)), reader_(fd_.Get()) {}
  Result<size_t> Read(std::span<char> buf) override { return reader_.Read(buf); }

 private:
  platform::io::Fd fd_;
  platform::io::FdReader reader_;
};

// A descriptor for the child's 0, 1 or 2 that is not itself one of them
// (this process may run with a standard stream closed), close-on-exec.
Result<platform::io::Fd> AboveStdio(int fd) {
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return platform::ErrnoError("fcntl", errno);
  return platform::io::Fd(moved);
}

// Starts `path` with `args` through the program's one starter, so that ssh
// starts as clean as every other child: its three streams alone, every
// signal at its default and none blocked, the descriptor limit this process
// was started with. Standard input is this process's own when `own_stdin` is
// set, else /dev/null: ssh forwards what it reads there to the remote
// command, which must not take the caller's input. Each output stream is the
// given descriptor, or this process's own when it is -1. An interactive ssh
// (`own_stdin`) stays in this process's group, which holds the terminal: in
// a group of its own its first read of the terminal would stop it.
Result<int> Spawn(const std::string& path, const std::vector<std::string>& args, bool own_stdin,
                  int out_fd, int err_fd) {
  std::vector<char*> argv;
  std::string name = path;
  argv.push_back(name.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  platform::io::Fd in;
  if (own_stdin) {
    TRY(in, AboveStdio(STDIN_FILENO));
  } else {
    in.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in) return platform::ErrnoError("open /dev/null", errno);
    TRY(in, AboveStdio(in.Get()));
  }
  TRY(platform::io::Fd out, AboveStdio(out_fd >= 0 ? out_fd : STDOUT_FILENO));
  TRY(platform::io::Fd err, AboveStdio(err_fd >= 0 ? err_fd : STDERR_FILENO));
  platform::process::SpawnRequest request;
  request.path = path.c_str();
  request.argv = argv.data();
  request.envp = environ;
  request.in = in.Get();
  request.out = out.Get();
  request.err = err.Get();
  request.own_group = !own_stdin;
  return platform::process::Spawn(request);
}

Status Reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return platform::ErrnoError("wait", errno);
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return platform::Ok();
    return platform::Errorf("exit status {}", WEXITSTATUS(status));
  }
  return platform::Errorf("signal: {}", ::strsignal(WTERMSIG(status)));
}

Result<std::pair<platform::io::Fd, platform::io::Fd>> MakePipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return platform::ErrnoError("pipe", errno);
  return std::pair(platform::io::Fd(p[0]), platform::io::Fd(p[1]));
}

}  // namespace

ExternalClient::ExternalClient(std::vector<std::string> base_args, std::string binary_path)
    : BaseArgs(std::move(base_args)), BinaryPath(std::move(binary_path)) {}

ExternalClient::~ExternalClient() {
  // A started command that was never waited for is ended and reaped here.
  if (pid_) {
    ::kill(*pid_, SIGKILL);
    (void)Reap(*pid_);
  }
}

std::string ExternalClient::Describe() const {
  return fmt::format("&{{BaseArgs:{} BinaryPath:{}}}", platform::text::List(BaseArgs), BinaryPath);
}

Result<std::unique_ptr<ExternalClient>> NewExternalClient(const std::string& ssh_binary,
                                                          const std::string& user,
                                                          const std::string& host, int port,
                                                          const Auth& auth) {
  // ssh takes a destination that begins with "-" as an option, which could
  // run a program of the caller's choosing (-oProxyCommand=...).
  if (user.starts_with("-")) {
    return platform::Errorf("ssh: user {} begins with '-'", platform::text::Quote(user));
  }
  if (host.starts_with("-")) {
    return platform::Errorf("ssh: host {} begins with '-'", platform::text::Quote(host));
  }
  std::vector<std::string> args(baseSSHArgs.begin(), baseSSHArgs.end());
  args.push_back(fmt::format("{}@{}", user, host));
  if (!auth.Keys.empty()) {
    args.push_back("-o");
    args.push_back("IdentitiesOnly=yes");
  }
  for (const auto& key : auth.Keys) {
    if (key.empty()) continue;
    struct stat st {};
    if (::stat(key.c_str(), &st) != 0)
      return platform::ErrnoError(fmt::format("stat {}", key), errno);
    log::Debugf("Using SSH private key: {} ({})", key, SymbolicMode(st.st_mode));
    if ((st.st_mode & S_IRUSR) == 0) return platform::Errorf("'{}' is not readable", key);
    if ((st.st_mode & 077) != 0) {
      return platform::Errorf("permissions {:#o} for '{}' are too open", st.st_mode & 0777, key);
    }
    args.push_back("-i");
    args.push_back(key);
  }
  args.push_back("-p");
  args.push_back(std::to_string(port));
  return std::make_unique<ExternalClient>(std::move(args), ssh_binary);
}

platform::Outcome<std::string> ExternalClient::Output(const std::string& command) {
  auto cmd = platform::process::MakeCommand(BinaryPath, BaseArgs);
  cmd.args.push_back(command);
  auto out = std::make_shared<platform::io::StringWriter>();
  cmd.stdout_writer = out;
  cmd.stderr_writer = out;
  auto r = platform::process::Run(std::move(cmd));
  if (!r) return {out->Text(), std::move(r).error()};
  return {out->Text(), std::nullopt};
}

Status ExternalClient::Shell(const std::vector<std::string>& args) {
  std::vector<std::string> all = BaseArgs;
  all.insert(all.end(), args.begin(), args.end());
  log::Debugf("{}", JoinLine(BinaryPath, all));
  TRY(int pid, Spawn(BinaryPath, all, true, -1, -1));
  return Reap(pid);
}

Result<Streams> ExternalClient::Start(const std::string& command) {
  if (pid_) return Error("another SSH command has been started and is currently running");
  std::vector<std::string> all = BaseArgs;
  all.push_back(command);
  log::Debugf("{}", JoinLine(BinaryPath, all));
  TRY(auto out, MakePipe());
  auto err = MakePipe();
  if (!err) {
    if (auto c = out.first.Close(); !c) {
      return platform::Errorf("{}, {}", err.error().Text(), c.error().Text());
    }
    return std::move(err).error();
  }
  auto pid = Spawn(BinaryPath, all, false, out.second.Get(), err->second.Get());
  out.second.Reset();
  err->second.Reset();
  if (!pid) {
    auto c1 = out.first.Close();
    auto c2 = err->first.Close();
    if (c1 && c2) return std::move(pid).error();
    return platform::Errorf("{}, {}, {}", pid.error().Text(), c1 ? "<nil>" : c1.error().Text(),
                            c2 ? "<nil>" : c2.error().Text());
  }
  pid_ = *pid;
  return Streams{std::make_shared<PipeReader>(std::move(out.first)),
                 std::make_shared<PipeReader>(std::move(err->first))};
}

Status ExternalClient::Wait() {
  if (!pid_) return Error("there is no SSH command started");
  int pid = *std::exchange(pid_, std::nullopt);
  return Reap(pid);
}

}  // namespace castwick::ssh
