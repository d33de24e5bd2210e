#include "platform/process/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The C library's clone under the name that no sanitizer wraps: the thread
// sanitizer takes a call to clone for a fork, and the state it keeps for the
// "child" is the parent's own memory here. The name is the C library's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace platform::process {
namespace {

// Set once at start-up, before any thread, and only read afterwards.
bool g_restore_limit = false;
rlimit g_child_limit{};

// The child runs on a stack of its own inside the parent's memory, and calls
// nothing but the kernel.
constexpr size_t kChildStack = size_t{64} * 1024;
// The kernel's signal set is 64 bits wide on every architecture we build for.
constexpr long kKernelSigsetBytes = 8;
constexpr int kKernelSignals = 64;

struct ChildArgs {
  const SpawnRequest* request;
  // Written by the child when it could not run the program; the parent reads
  // them after the child has exec'd or exited, since it waits until then.
  int error;
  // What failed, when it was not the exec itself.
  const char* stage;
};

// A record of getdents64, as the kernel lays it out.
struct KernelDirent {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Sanitizers keep per-thread state that the child, sharing the parent's
// memory and thread pointer, must not touch: nothing that it runs is
// instrumented.
#define HG_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

HG_CHILD_CODE inline __attribute__((always_inline)) long Sys(long number, long a = 0, long b = 0,
                                                             long c = 0, long d = 0) {
  return ::syscall(number, a, b, c, d);
}

HG_CHILD_CODE inline __attribute__((always_inline)) int Fail(ChildArgs* args, int err) {
  args->error = err != 0 ? err : EINVAL;
  Sys(SYS_exit, 127);
  return 127;
}

// A descriptor number as /proc/self/fd names it; -1 for "." and "..".
HG_CHILD_CODE inline __attribute__((always_inline)) long DescriptorNumber(const char* name) {
  if (*name == '\0') return -1;
  long fd = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || fd > (long{1} << 31)) return -1;
    fd = fd * 10 + (*name - '0');
  }
  return fd;
}

// Closes every open descriptor from `lowest` up, as /proc/self/fd lists
// them: what is open, whatever the limit is now or was when it was opened
// (a loop over every number up to the limit costs a system call for each,
// and misses a descriptor above a limit that was lowered). Closing changes
// the listing under the reader, so it starts again from the top until a
// pass finds nothing left to close. The buffer is on the child's stack: no
// allocation here. Gives 0 or the errno.
HG_CHILD_CODE int CloseListed(int lowest) {
  long dir = Sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && errno == EMFILE) {
    // Every number below the limit is taken, `lowest` among them: one goes
    // now to make room for the directory.
    Sys(SYS_close, lowest);
    dir = Sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"),
              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir < 0) return errno;
  alignas(8) char buf[4096];
  for (;;) {
    long n = Sys(SYS_getdents64, dir, reinterpret_cast<long>(buf), sizeof buf);
    if (n < 0) {
      int err = errno;
      Sys(SYS_close, dir);
      return err;
    }
    if (n == 0) break;
    bool closed = false;
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const KernelDirent*>(buf + at);
      at += d->reclen;
      long fd = DescriptorNumber(d->name);
      if (fd < lowest || fd == dir) continue;
      Sys(SYS_close, fd);
      closed = true;
    }
    if (closed && Sys(SYS_lseek, dir, 0, SEEK_SET) < 0) {
      int err = errno;
      Sys(SYS_close, dir);
      return err;
    }
  }
  Sys(SYS_close, dir);
  return 0;
}

HG_CHILD_CODE int ChildMain(void* raw) {
  auto* args = static_cast<ChildArgs*>(raw);
  const SpawnRequest& r = *args->request;
  // A handler of the parent must not run here: every signal goes back to its
  // default while all are still blocked (the parent blocked them), then the
  // mask is emptied. A zeroed kernel sigaction is SIG_DFL with no flags.
  unsigned long dfl[4] = {0, 0, 0, 0};
  for (int sig = 1; sig <= kKernelSignals; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    Sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(dfl), 0, kKernelSigsetBytes);
  }
  // Its own process group, so that a kill at the deadline reaches whatever the
  // child started too.
  if (r.own_group && Sys(SYS_setpgid, 0, 0) != 0) return Fail(args, errno);
  const int streams[3][2] = {{r.in, STDIN_FILENO}, {r.out, STDOUT_FILENO}, {r.err, STDERR_FILENO}};
  for (const auto& s : streams) {
    if (Sys(SYS_dup3, s[0], s[1], 0) < 0) return Fail(args, errno);
  }
  if (Sys(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) {
    // Kernels before 5.9, or a seccomp profile that refuses the call.
    if (int err = CloseListed(STDERR_FILENO + 1); err != 0) {
      args->stage = "closing descriptors: ";
      return Fail(args, err);
    }
  }
  if (g_restore_limit) {
    if (Sys(SYS_prlimit64, 0, RLIMIT_NOFILE, reinterpret_cast<long>(&g_child_limit), 0) != 0) {
      return Fail(args, errno);
    }
  }
  uint64_t none = 0;
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, kKernelSigsetBytes);
  Sys(SYS_execve, reinterpret_cast<long>(r.path), reinterpret_cast<long>(r.argv),
      reinterpret_cast<long>(r.envp));
  return Fail(args, errno);
}

// Blocks every signal of the calling thread, the C library's own among them,
// for as long as it lives: the child starts with them blocked.
class BlockAllSignals {
 public:
  BlockAllSignals() {
    uint64_t all = ~uint64_t{0};
    Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all),
        reinterpret_cast<long>(&old_), kKernelSigsetBytes);
  }
  ~BlockAllSignals() {
    Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&old_), 0, kKernelSigsetBytes);
  }
  BlockAllSignals(const BlockAllSignals&) = delete;
  BlockAllSignals& operator=(const BlockAllSignals&) = delete;

 private:
  uint64_t old_ = 0;
};

class ChildStack {
 public:
  ChildStack()
      : base_(::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
  ~ChildStack() {
    if (Ok()) ::munmap(base_, kChildStack);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  bool Ok() const { return base_ != MAP_FAILED; }
  // Stacks grow down on the architectures we build for.
  void* Top() const { return static_cast<char*>(base_) + kChildStack; }

 private:
  void* base_;
};

}  // namespace

Result<int> Spawn(const SpawnRequest& request) {
  ChildStack stack;
  if (!stack.Ok()) return Errorf("fork/exec {}: {}", request.path, ErrnoText(errno));
  ChildArgs args{&request, 0, ""};
  int pid = -1;
  {
    BlockAllSignals blocked;
    // CLONE_VFORK: this thread goes on only once the child has exec'd or
    // exited, so `args` and the stack outlive its use of them.
    pid = __clone(ChildMain, stack.Top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  }
  if (pid < 0) return Errorf("fork/exec {}: {}", request.path, ErrnoText(errno));
  if (args.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Errorf("fork/exec {}: {}{}", request.path, args.stage, ErrnoText(args.error));
  }
  return pid;
}

Status RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return ErrnoError("getrlimit", errno);
  if (lim.rlim_cur >= lim.rlim_max) return Ok();
  rlimit raised{lim.rlim_max, lim.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return ErrnoError("setrlimit", errno);
  g_child_limit = lim;
  g_restore_limit = true;
  return Ok();
}

}  // namespace platform::process
