// Byte streams: what a command reads as its standard input, where its output
// goes, and what file assets are read from and written to.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::io {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes. 0 bytes with no error is the end of the
  // stream; a reader never returns 0 bytes otherwise for a non-empty buf.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Result<size_t> Write(std::string_view data) = 0;
};

// A writer that keeps everything in memory.
class StringWriter : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    text_.append(data);
    return data.size();
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A reader over a text it owns.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), text_.size() - pos_);
    text_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Copies `src` to `dst` until the end of `src`; returns the bytes copied.
Result<size_t> Copy(Writer& dst, Reader& src);

}  // namespace platform::io
