#include "pkg/lindmoor/assets/file_asset.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/lindmoor/assets/permissions.h"
#include "pkg/lindmoor/assets/target_path.h"
#include "platform/log/log.h"
#include "platform/text/quote.h"

namespace lindmoor::assets {

namespace log = platform::log;
using platform::ErrnoError;
using platform::Error;

namespace {

platform::Result<struct stat> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrnoError("stat " + path, errno);
  return st;
}

ModTime ToModTime(const struct timespec& ts) {
  auto d = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return ModTime(std::chrono::duration_cast<ModTime::duration>(d));
}

// How many symbolic links a path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;

// Opens `path` for reading and writing, following symbolic links. A file
// that it creates gets exactly `mode`: the mode given to open passes through
// the umask, so it is set again on the new file (and only on a new one: an
// existing file keeps its own). A dangling link is followed to where it
// points and the file is made there, one link at a time, since an exclusive
// create does not follow links; a chain longer than the kernel's limit, or a
// link into a directory that is missing, is an error. Every turn of the loop
// either returns or follows one more link, so it ends.
platform::Result<platform::io::Fd> OpenForWriting(const std::string& path, mode_t mode) {
  std::string at = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    platform::io::Fd fd(::open(at.c_str(), O_RDWR | O_CLOEXEC));
    if (fd) return fd;
    if (errno != ENOENT) return ErrnoError("open " + path, errno);
    fd.Reset(::open(at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) {
      if (::fchmod(fd.Get(), mode) != 0) return ErrnoError("chmod " + path, errno);
      return fd;
    }
    if (errno != EEXIST) return ErrnoError("open " + path, errno);
    // Something is there that does not lead to a file: a dangling link (or a
    // file made in between, which the next turn opens).
    std::array<char, PATH_MAX> target;
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) {
      if (errno == EINVAL) continue;
      return ErrnoError("readlink " + at, errno);
    }
    if (static_cast<size_t>(n) == target.size()) {
      return ErrnoError("readlink " + at, ENAMETOOLONG);
    }
    std::string_view next(target.data(), static_cast<size_t>(n));
    if (next.front() == '/') {
      at.assign(next);
    } else {
      // Relative to the link's own directory.
      size_t slash = at.rfind('/');
      at.resize(slash == std::string::npos ? 0 : slash + 1);
      at.append(next);
    }
  }
  return ErrnoError("open " + path, ELOOP);
}

}  // namespace

FileAsset::FileAsset(std::string source, std::string target_dir, std::string target_name,
                     std::string permissions, platform::io::Fd file, int64_t limit)
    : BaseAsset(std::move(source), std::move(target_dir), std::move(target_name),
                std::move(permissions)),
      file_(std::move(file)),
      limit_(limit) {}

platform::Status FileAsset::Close() { return file_.Close(); }

int64_t FileAsset::GetLength() {
  auto st = Stat(SourcePath);
  if (!st) {
    log::Error("stat({}) failed: {}", platform::text::Quote(SourcePath), st.error());
    return 0;
  }
  return st->st_size;
}

void FileAsset::SetLength(int64_t length) {
  if (::truncate(SourcePath.c_str(), length) != 0) {
    log::Error("truncate({}) failed: {}", platform::text::Quote(SourcePath),
               ErrnoError("truncate " + SourcePath, errno));
  }
}

platform::Result<std::optional<ModTime>> FileAsset::GetModTime() {
  auto st = Stat(SourcePath);
  if (!st) {
    log::Error("stat({}) failed: {}", platform::text::Quote(SourcePath), st.error());
    return std::move(st).error();
  }
  return std::optional<ModTime>(ToModTime(st->st_mtim));
}

platform::Result<size_t> FileAsset::Read(std::span<char> buf) {
  if (!file_) return Error("Error attempting FileAsset.Read, FileAsset.reader uninitialized");
  if (pos_ >= limit_) return size_t{0};
  size_t want = std::min<size_t>(buf.size(), static_cast<size_t>(limit_ - pos_));
  while (true) {
    ssize_t n = ::pread(file_.Get(), buf.data(), want, pos_);
    if (n >= 0) {
      pos_ += n;
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) return ErrnoError("read " + SourcePath, errno);
  }
}

platform::Result<int64_t> FileAsset::Seek(int64_t offset, Whence whence) {
  TRY(pos_, SeekPosition(pos_, limit_, offset, whence));
  return pos_;
}

platform::Result<size_t> FileAsset::Write(std::string_view data) {
  if (!writing_) {
    TRY(mode_t mode, ParsePermissions(Permissions));
    file_.Reset();
    TRY(file_, OpenForWriting(SourcePath, mode));
    writing_ = true;
  }
  if (!file_) return Error("write " + SourcePath + ": file already closed");
  return platform::io::FdWriter(file_.Get()).Write(data);
}

platform::Result<FileAsset> NewFileAsset(std::string source, std::string target_dir,
                                         std::string target_name, std::string permissions) {
  if (log::V(4)) {
    log::Info("NewFileAsset: {} -> {}", source, JoinPath(target_dir, target_name));
  }
  TRY(struct stat st, platform::Wrap(Stat(source), "stat"));
  if (st.st_size == 0) log::Warning("NewFileAsset: {} is an empty file!", source);
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Wrap("open", ErrnoError("open " + source, errno));
  return FileAsset(std::move(source), std::move(target_dir), std::move(target_name),
                   std::move(permissions), platform::io::Fd(fd), st.st_size);
}

}  // namespace lindmoor::assets
