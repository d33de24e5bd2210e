// A download's progress, as "0%....10%....20%" up to "100%" and a line end.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/io/io.h"

namespace castwick::cwkutils {

// Passes every write on to `dst` and reports how far the bytes written have
// come of `expected_length`: a mark every 2 percent, the tens as numbers.
// Without a known length (or with 0) it reports nothing until Close.
class WriterWithProgress : public platform::io::Writer {
 public:
  WriterWithProgress(platform::io::Writer& dst, platform::io::Writer& out,
                     std::optional<int64_t> expected_length)
      : dst_(dst), out_(out), expected_(expected_length.value_or(-1)) {}

  platform::Result<size_t> Write(std::string_view data) override;
  // Ends the progress line.
  void Close();

 private:
  platform::io::Writer& dst_;
  platform::io::Writer& out_;
  int64_t expected_;
  int64_t transferred_ = 0;
  int64_t next_percent_ = 0;
};

}  // namespace castwick::cwkutils
