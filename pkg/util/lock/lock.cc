#include "pkg/util/lock/lock.h"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/digest/digest.h"
#include "platform/text/duration.h"

namespace util::lock {
namespace {

bool ValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Makes the lock's directory and its parents when they are missing, and
// refuses a directory in which someone else could make the lock file first.
platform::Status PrepareDirectory(const std::string& dir) {
  for (size_t at = 1;; ++at) {
    at = dir.find('/', at);
    std::string part = dir.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return platform::ErrnoError("mkdir " + part, errno);
    }
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return platform::ErrnoError("stat " + dir, errno);
  if (!S_ISDIR(st.st_mode)) return platform::Errorf("lock directory {} is not a directory", dir);
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return platform::Errorf("lock directory {} may be written by other users", dir);
  }
  return platform::Ok();
}

// Opens the lock file without following a link, and refuses one that is not
// a plain file of ours.
platform::Result<platform::io::Fd> OpenLockFile(const std::string& path) {
  platform::io::Fd fd(
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return platform::ErrnoError("open " + path, errno);
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    return platform::Errorf("lock file {} is not a plain file of this user", path);
  }
  return fd;
}

}  // namespace

Spec PathMutexSpec(std::string_view path) {
  std::string name = "lm" + platform::digest::Hex(platform::digest::Algorithm::kSHA1, path);
  name.resize(40);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string_view::npos ? "."
                    : slash == 0                    ? "/"
                                                    : std::string(path.substr(0, slash));
  return Spec{std::move(name), std::move(dir), nullptr, std::chrono::milliseconds(500),
              std::chrono::seconds(60)};
}

platform::Result<Releaser> Acquire(const Spec& spec) {
  if (!ValidName(spec.name)) return platform::Errorf("bad mutex name {:?}", spec.name);
  platform::clock::Clock& clock = spec.clock != nullptr ? *spec.clock : platform::clock::Get();
  if (spec.dir.empty()) return platform::Error("mutex without a directory");
  TRY(PrepareDirectory(spec.dir));
  TRY(platform::io::Fd file, OpenLockFile(spec.dir + "/" + spec.name + ".lock"));
  int fd = file.Get();
  Releaser held(std::move(file));  // closes the file on every way out that does not return it
  const auto deadline = clock.Now() + spec.timeout;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
    if (errno != EWOULDBLOCK && errno != EINTR) return platform::ErrnoError("flock", errno);
    if (clock.Now() + spec.delay > deadline) return platform::Error("timeout acquiring mutex");
    clock.Sleep(spec.delay);
  }
}

}  // namespace util::lock

fmt::format_context::iterator fmt::formatter<util::lock::Spec>::format(const util::lock::Spec& s,
                                                                       format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{{Name:{} Clock:{} Delay:{} Timeout:{}}}", s.name,
                        s.clock == nullptr ? "process" : "custom",
                        platform::text::FormatDuration(s.delay),
                        platform::text::FormatDuration(s.timeout));
}
