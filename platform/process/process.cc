#include "platform/process/process.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/clock.h"
#include "platform/io/fd.h"
#include "platform/process/spawn.h"

namespace platform::process {
namespace {

using io::Fd;

// After a normal exit, output is read to its end; a grandchild that keeps the
// pipes open gets this long before the rest of its output is dropped.
constexpr clock::Duration kGrace = std::chrono::seconds(2);
// With a deadline pending, poll wakes this often to look at the clock, which
// a test may move without the process knowing.
constexpr clock::Duration kClockSlice = std::chrono::milliseconds(100);
// Without a pidfd (an old kernel), how often the child is looked at.
constexpr int kReapPollMs = 10;
// What is read from one pipe at a time.
constexpr size_t kChunk = size_t{64} * 1024;
// After a kill, what is left in a pipe is read up to this much and no more:
// a grandchild may go on writing.
constexpr size_t kLeftoverLimit = size_t{1024} * 1024;

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return ErrnoError("pipe", errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Status SetNonBlocking(const Fd& fd) {
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return ErrnoError("fcntl", errno);
  }
  return Ok();
}

Result<Fd> OpenNull(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open /dev/null", errno);
  return Fd(fd);
}

// A descriptor meant for the child's 0, 1 or 2 must not itself be one of
// them: the child's dup3 calls would then clobber each other (or leave the flag
// close-on-exec set). That happens only when this process runs with one of
// its own standard streams closed.
Result<Fd> AboveStdio(Fd fd) {
  if (fd.Get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return ErrnoError("fcntl", errno);
  return Fd(moved);
}

std::string SignalText(int sig) {
  const char* descr = ::sigdescr_np(sig);
  std::string text = descr != nullptr ? descr : fmt::format("signal {}", sig);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Status ExitStatus(int wstatus) {
  if (WIFEXITED(wstatus)) {
    int code = WEXITSTATUS(wstatus);
    if (code == 0) return Ok();
    return Error::WithDetail(fmt::format("exit status {}", code), ExitInfo{code, 0});
  }
  if (WIFSIGNALED(wstatus)) {
    int sig = WTERMSIG(wstatus);
    std::string text = "signal: " + SignalText(sig);
    if (WCOREDUMP(wstatus)) text += " (core dumped)";
    return Error::WithDetail(std::move(text), ExitInfo{-1, sig});
  }
  return Error::WithDetail(fmt::format("unknown wait status {:#x}", wstatus), ExitInfo{-1, 0});
}

// Reaps `pid`; with `block` false only when it has ended. Gives the wait
// status, or nothing when the child still runs.
Result<std::optional<int>> Reap(pid_t pid, bool block) {
  while (true) {
    int wstatus = 0;
    pid_t got = ::waitpid(pid, &wstatus, block ? 0 : WNOHANG);
    if (got == pid) return std::optional<int>(wstatus);
    if (got == 0) return std::optional<int>();
    if (errno != EINTR) return ErrnoError("wait", errno);
  }
}

int PollTimeoutMs(clock::TimePoint now, clock::TimePoint until) {
  if (until == clock::TimePoint::max()) return -1;
  if (until <= now) return 0;
  auto wait = std::min<clock::Duration>(until - now, kClockSlice);
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

}  // namespace

struct Child::State {
  // One output stream of the child: the read end of its pipe and where the
  // bytes go. A writer that failed once is given nothing more.
  struct Stream {
    Fd fd;
    io::Writer* writer = nullptr;
    std::optional<Error> error;
  };

  Command cmd;
  pid_t pid = -1;
  Fd pidfd;
  std::array<Stream, 2> streams;
  Fd stdin_write;
  Fd stop_feeding;  // an eventfd: readable once the feeder is to give up
  clock::TimePoint deadline = clock::TimePoint::max();
  std::thread supervisor;
  std::thread feeder;

  // Written by the two threads, read after they are joined.
  Status outcome;
  std::optional<Error> feed_error;
  bool waited = false;

  void Deliver(Stream& s, std::string_view bytes) {
    if (s.writer == nullptr || s.error) return;
    auto r = s.writer->Write(bytes);
    if (!r) s.error = std::move(r).error();
  }

  // Reads what one pipe has now. Closes it at its end or on an error.
  void ReadOnce(Stream& s, std::vector<char>& buf) {
    ssize_t n = ::read(s.fd.Get(), buf.data(), buf.size());
    if (n > 0) {
      Deliver(s, std::string_view(buf.data(), static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      s.fd.Reset();
    }
  }

  // Reads what is left in the pipes without waiting for more.
  void ReadLeftovers(std::vector<char>& buf) {
    for (Stream& s : streams) {
      size_t taken = 0;
      while (s.fd && taken < kLeftoverLimit) {
        ssize_t n = ::read(s.fd.Get(), buf.data(), buf.size());
        if (n <= 0) break;
        Deliver(s, std::string_view(buf.data(), static_cast<size_t>(n)));
        taken += static_cast<size_t>(n);
      }
      s.fd.Reset();
    }
  }

  // The supervisor thread: drains both output pipes with one poll, reaps the
  // child, and kills its process group at the deadline.
  void Supervise() {
    clock::Clock& clk = clock::Get();
    std::vector<char> buf(kChunk);
    bool killed = false;
    bool ended = false;  // the child is reaped; its end is in `outcome`
    clock::TimePoint grace = clock::TimePoint::max();
    while (true) {
      bool open = streams[0].fd || streams[1].fd;
      // Once the child is reaped after a kill, whatever still holds the
      // pipes is not waited for.
      if (ended && (!open || killed)) break;
      clock::TimePoint now = clk.Now();
      if (ended && now >= grace) break;
      if (!ended && !killed && now >= deadline) {
        ::killpg(pid, SIGKILL);
        killed = true;
      }
      clock::TimePoint until = ended ? grace : (killed ? clock::TimePoint::max() : deadline);
      int timeout = PollTimeoutMs(now, until);
      if (!ended && !pidfd && (timeout < 0 || timeout > kReapPollMs)) timeout = kReapPollMs;

      std::array<pollfd, 3> pfds{};
      std::array<Stream*, 3> owner{};
      nfds_t n = 0;
      for (Stream& s : streams) {
        if (!s.fd) continue;
        owner[n] = &s;
        pfds[n++] = pollfd{s.fd.Get(), POLLIN, 0};
      }
      nfds_t pid_slot = n;
      if (!ended && pidfd) pfds[n++] = pollfd{pidfd.Get(), POLLIN, 0};
      int ready = ::poll(pfds.data(), n, timeout);
      if (ready < 0 && errno != EINTR) {
        // Nothing sensible is left to wait with; end the child rather than
        // leave it unreaped.
        if (!ended) {
          ::killpg(pid, SIGKILL);
          auto st = Reap(pid, true);
          outcome = st ? ExitStatus(st->value_or(0)) : Status(std::move(st).error());
        }
        break;
      }
      for (nfds_t i = 0; i < pid_slot; ++i) {
        if (pfds[i].revents != 0) ReadOnce(*owner[i], buf);
      }
      if (!ended) {
        bool may_have_ended = !pidfd || (pid_slot < n && pfds[pid_slot].revents != 0);
        if (may_have_ended) {
          auto st = Reap(pid, false);
          if (!st) {
            outcome = std::move(st).error();
            ended = true;
          } else if (st->has_value()) {
            outcome = ExitStatus(st->value_or(0));
            ended = true;
          }
          if (ended) grace = clk.Now() + kGrace;
        }
      }
    }
    ReadLeftovers(buf);
    if (stop_feeding) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(stop_feeding.Get(), &one, sizeof one);
    }
  }

  // The feeder thread: copies the reader to the child's standard input, then
  // closes it so that the child sees the end.
  void Feed() {
    // A write to a pipe whose reader is gone then fails with EPIPE instead of
    // ending the process. The mask is this thread's alone.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::vector<char> buf(kChunk);
    while (true) {
      auto got = cmd.stdin_reader->Read(buf);
      if (!got) {
        feed_error = std::move(got).error();
        break;
      }
      if (*got == 0 || !WriteInput(std::string_view(buf.data(), *got))) break;
    }
    stdin_write.Reset();
  }

  // Writes all of `data`; false when the feeding is over (the child stopped
  // reading, the run ended, or the write failed).
  bool WriteInput(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(stdin_write.Get(), data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        std::array<pollfd, 2> pfds{pollfd{stdin_write.Get(), POLLOUT, 0},
                                   pollfd{stop_feeding.Get(), POLLIN, 0}};
        if (::poll(pfds.data(), pfds.size(), -1) < 0 && errno != EINTR) return false;
        if (pfds[1].revents != 0) return false;
        continue;
      }
      // EPIPE: the child does not read its input to the end, which is its
      // right and no error.
      if (n < 0 && errno != EPIPE) feed_error = ErrnoError("write standard input", errno);
      return false;
    }
    return true;
  }

  void Join() {
    if (supervisor.joinable()) supervisor.join();
    if (feeder.joinable()) feeder.join();
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (state_) state_->Join();
    state_ = std::move(other.state_);
  }
  return *this;
}
Child::~Child() {
  if (state_) state_->Join();
}

int Child::Pid() const { return state_ ? state_->pid : -1; }

Status Child::Wait() {
  if (!state_ || state_->waited) return Error("exec: Wait was already called");
  state_->Join();
  state_->waited = true;
  State& s = *state_;
  if (!s.outcome) return s.outcome;
  if (s.feed_error) return *s.feed_error;
  for (auto& stream : s.streams) {
    if (stream.error) return *stream.error;
  }
  return Ok();
}

Result<Child> Start(Command cmd) {
  if (cmd.lookup_error) return *cmd.lookup_error;
  if (cmd.path.empty()) return Error("exec: no command");
  auto state = std::make_unique<Child::State>();
  if (cmd.timeout && *cmd.timeout <= std::chrono::nanoseconds::zero()) {
    // A deadline that has passed already: the command is killed at it, so
    // it ends as killed, however quick it would have been. It is not
    // started at all, which is that end without a race against it.
    state->cmd = std::move(cmd);
    state->outcome = Error::WithDetail("signal: killed", ExitInfo{-1, SIGKILL});
    return Child(std::move(state));
  }
  Child::State& s = *state;
  s.cmd = std::move(cmd);
  const Command& c = s.cmd;

  // Every descriptor is opened close-on-exec; the child gets its three
  // streams and nothing else (Spawn closes whatever another library opened
  // without the flag).
  Fd child_in, child_out, child_err;
  if (c.stdin_reader) {
    TRY(Pipe p, MakePipe());
    TRY(SetNonBlocking(p.write));
    TRY(child_in, AboveStdio(std::move(p.read)));
    s.stdin_write = std::move(p.write);
    int efd = ::eventfd(0, EFD_CLOEXEC);
    if (efd < 0) return ErrnoError("eventfd", errno);
    s.stop_feeding = Fd(efd);
  } else {
    TRY(child_in, OpenNull(O_RDONLY));
  }
  std::array<const std::shared_ptr<io::Writer>*, 2> writers{&c.stdout_writer, &c.stderr_writer};
  std::array<Fd*, 2> child_ends{&child_out, &child_err};
  for (size_t i = 0; i < 2; ++i) {
    if (*writers[i]) {
      TRY(Pipe p, MakePipe());
      TRY(SetNonBlocking(p.read));
      TRY(*child_ends[i], AboveStdio(std::move(p.write)));
      s.streams[i].fd = std::move(p.read);
      s.streams[i].writer = writers[i]->get();
    } else {
      TRY(Fd null, OpenNull(O_WRONLY));
      TRY(*child_ends[i], AboveStdio(std::move(null)));
    }
  }

  std::vector<char*> argv;
  argv.reserve(c.args.size() + 2);
  std::vector<std::string> args = c.args.empty() ? std::vector<std::string>{c.path} : c.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  char** env = environ;
  if (c.env) {
    env_copy = *c.env;
    envp.reserve(env_copy.size() + 1);
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  TRY(pid_t pid, Spawn(SpawnRequest{c.path.c_str(), argv.data(), env, child_in.Get(),
                                    child_out.Get(), child_err.Get()}));
  s.pid = pid;
  if (c.timeout) s.deadline = clock::After(clock::Get().Now(), *c.timeout);
  // Without a pidfd (kernels before 5.3) the supervisor looks at the child
  // now and then instead.
  // Called through syscall: the C library's header for it lacks C linkage.
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) s.pidfd = Fd(pfd);
  // The parent's copies of the child's ends go now, so that the pipes report
  // their end when the child (and all it started) is done with them.
  child_in.Reset();
  child_out.Reset();
  child_err.Reset();

  try {
    if (c.stdin_reader) s.feeder = std::thread([&s] { s.Feed(); });
    s.supervisor = std::thread([&s] { s.Supervise(); });
  } catch (const std::system_error& e) {
    ::killpg(pid, SIGKILL);
    if (!s.supervisor.joinable()) {
      [[maybe_unused]] auto reaped = Reap(pid, true);
      if (s.stop_feeding) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(s.stop_feeding.Get(), &one, sizeof one);
      }
    }
    s.Join();
    return Errorf("fork/exec {}: {}", c.path, ErrnoText(e.code().value()));
  }
  return Child(std::move(state));
}

Status Run(Command cmd) {
  TRY(Child child, Start(std::move(cmd)));
  return child.Wait();
}

}  // namespace platform::process
