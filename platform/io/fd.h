// File descriptors with an owner, and the readers and writers over them that
// processes and files use.
#pragma once

#include <span>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace platform::io {

// Owns one descriptor and closes it when destroyed. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (its error is lost) and holds `fd` instead.
  void Reset(int fd = -1);
  // Closes the descriptor and reports the error of the close, which for a
  // file written to can be the first sign that the data did not reach it.
  // The error is ErrnoError(op, errno), as with WriteAll.
  Status Close(std::string_view op = "close");

 private:
  int fd_ = -1;
};

// Reads from a descriptor at its file offset. Does not own it.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> Read(std::span<char> buf) override;

 private:
  int fd_;
};

// Writes all of `data` to `fd` at its file offset, going on after short
// writes and interruptions. Its error is ErrnoError(op, errno): callers that
// name the file pass "write <path>". Does not own `fd`.
Status WriteAll(int fd, std::string_view data, std::string_view op = "write");

// Writes to a descriptor at its file offset, all of the data or an error
// (that of WriteAll). Does not own it.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Result<size_t> Write(std::string_view data) override;

 private:
  int fd_;
};

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// what the program opens later never takes a standard stream's number (and
// gets its log lines written into it). Call it before anything else opens a
// descriptor.
Status OpenClosedStandardStreams();

}  // namespace platform::io
