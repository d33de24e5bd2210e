// For tests whose point is memory: runs a function in a forked child whose
// address space is capped a given amount above what the child already uses,
// so that an allocation beyond the cap fails there, and tells how the child
// ended and how far its resident memory rose above where it started.
//
// The sanitizers reserve terabytes of address space up front, so under them
// no cap can be set: such tests skip when AddressSpaceCapWorks() is false.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test::support {

constexpr bool AddressSpaceCapWorks() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

struct CappedRun {
  bool exited = false;  // by returning from the function, with `code`
  int code = -1;
  int signal = 0;          // the signal that ended it otherwise
  long rss_rise_kib = -1;  // peak resident memory above the start
};

namespace memory_cap_detail {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long StatusKiB(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  std::string want = std::string(field) + ":";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::string(line).rfind(want, 0) == 0) {
      value = std::strtol(line + want.size(), nullptr, 10);
      break;
    }
  }
  (void)std::fclose(f);
  return value;
}

// The bytes of address space in use now.
inline size_t VirtualBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  (void)std::fclose(f);
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace memory_cap_detail

// Runs `body` in a child capped at its current address space plus
// `headroom` bytes; its return value is the child's exit code.
inline CappedRun RunCapped(size_t headroom, const std::function<int()>& body) {
  CappedRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    close(fds[0]);
    // The peak is counted from here: resetting the high-water mark makes it
    // the resident size of this moment.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      (void)std::fputs("5", f);
      (void)std::fclose(f);
    }
    long start = memory_cap_detail::StatusKiB("VmRSS");
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = memory_cap_detail::VirtualBytes() + headroom;
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(125);
    int code = body();
    long rise = memory_cap_detail::StatusKiB("VmHWM") - start;
    (void)!write(fds[1], &rise, sizeof rise);
    _exit(code);
  }
  close(fds[1]);
  long rise = -1;
  if (read(fds[0], &rise, sizeof rise) == static_cast<ssize_t>(sizeof rise))
    run.rss_rise_kib = rise;
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.exited = WIFEXITED(status);
  if (run.exited) run.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace test::support
