/*
 * Creates a file under a random name, then either renames it over its target or unlinks it. A
 * non-empty path_ means there is still a name to remove; Commit, Discard and the moves empty it
 * when that duty ends or passes on, which turns the destructor's Discard into a no-op.
 */
#include "platform/io/temp_file.h"

#include <cerrno>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::io {
namespace {

// A clash with an existing name is retried this many times with new digits.
constexpr int kAttempts = 100;

// "dir/name" gives "dir", "/name" gives "/" and "name" gives ".".
std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status SyncDirectory(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return ErrnoError("open " + dir, errno);
  if (::fsync(fd.Get()) != 0) return ErrnoError("fsync " + dir, errno);
  return Ok();
}

}  // namespace

Result<TempFile> TempFile::Create(const std::string& prefix, mode_t mode) {
  std::mt19937 gen;
  try {
    gen.seed(std::random_device()());
  } catch (const std::exception& e) {
    return Error(std::string("no source of random names: ") + e.what());
  }
  int err = EEXIST;
  // Only a name clash goes round again; another error ends the loop and is returned.
  for (int attempt = 0; attempt < kAttempts && err == EEXIST; ++attempt) {
    std::string path = prefix + std::to_string(gen());
    Fd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) {
      err = errno;
      continue;
    }
    // Owned from here on, so a failed fchmod below also removes the file.
    TempFile file(std::move(fd), std::move(path));
    // The umask may have narrowed the mode given to open, never widened it.
    if (::fchmod(file.Get(), mode) != 0) return ErrnoError("", errno);
    return file;
  }
  return ErrnoError("", err);
}

// A moved-from string need not be empty, hence the exchange: two owners of one name would both
// unlink it.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    (void)Discard();
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Status TempFile::Commit(const std::string& target, CommitOptions options) {
  if (path_.empty()) return Error("commit: the temporary file is gone already");
  if (options.sync_data && ::fsync(fd_.Get()) != 0) return ErrnoError("fsync " + path_, errno);
  TRY(fd_.Close("close " + path_));
  if (::rename(path_.c_str(), target.c_str()) != 0) return ErrnoError("rename " + path_, errno);
  // Cleared before the directory flush: if that fails, the destructor must not unlink a name this
  // object no longer owns.
  path_.clear();
  if (options.sync_directory) return SyncDirectory(Directory(target));
  return Ok();
}

Status TempFile::Discard() {
  fd_.Reset();
  if (path_.empty()) return Ok();
  // Emptied before the unlink, so a failed removal is not tried again by the destructor.
  std::string path = std::exchange(path_, {});
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoError("", errno);
  return Ok();
}

}  // namespace platform::io
