#include "platform/io/fd.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform::io {

void Fd::Reset(int fd) {
  // Linux releases the descriptor even when close fails (EINTR included), so
  // it is never closed twice.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status Fd::Close(std::string_view op) {
  int fd = Release();
  if (fd < 0) return Ok();
  if (::close(fd) != 0 && errno != EINTR) return ErrnoError(op, errno);
  return Ok();
}

Result<size_t> FdReader::Read(std::span<char> buf) {
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return ErrnoError("read", errno);
  }
}

Status WriteAll(int fd, std::string_view data, std::string_view op) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(op, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Result<size_t> FdWriter::Write(std::string_view data) {
  TRY(WriteAll(fd_, data));
  return data.size();
}

Status OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free number: the closed stream's own, since the
    // ones below it are open by now.
    int got = ::open("/dev/null", O_RDWR);
    if (got < 0) return ErrnoError("open /dev/null", errno);
    if (got != fd) {
      ::close(got);
      return Errorf("open /dev/null: took descriptor {} for {}", got, fd);
    }
  }
  return Ok();
}

}  // namespace platform::io
