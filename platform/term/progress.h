// A terminal progress bar for transfers, counted in bytes: prefix, counters,
// bar, percentage, speed, remaining time and suffix on one line, redrawn in
// place at most every 200 ms of the process clock, and a line end when it
// finishes.
//
// Not thread-safe: one transfer drives its bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/io/io.h"

namespace platform::term {

// "0 B", "512 B", "1.50 KiB", "3.00 MiB", ...
std::string FormatBytes(int64_t bytes);

class ProgressBar {
 public:
  // A total of 0 is an unknown size: no bar, percentage or remaining time.
  ProgressBar(int64_t total, std::shared_ptr<io::Writer> out);

  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  void SetSuffix(std::string suffix) { suffix_ = std::move(suffix); }
  void SetCurrent(int64_t current) {
    current_ = current;
    started_at_ = current;
  }
  // The columns of the whole line.
  void SetWidth(int width) { width_ = width; }

  // Counts bytes transferred and redraws when it is due.
  void Add(int64_t n);
  // Draws the final line and ends it. Later calls do nothing.
  void Finish();

  // The line as it would be drawn now, without the carriage return.
  std::string Line();

 private:
  void Draw();

  int64_t total_;
  std::shared_ptr<io::Writer> out_;
  std::string prefix_;
  std::string suffix_;
  int64_t current_ = 0;
  int64_t started_at_ = 0;  // current_ when the clock started
  int width_ = 79;
  clock::TimePoint start_;
  clock::TimePoint drawn_{};
  bool moving_ = false;
  bool finished_ = false;
};

// A reader that counts what passes through it on a bar.
class ProgressReader : public io::Reader {
 public:
  ProgressReader(io::Reader& inner, ProgressBar& bar) : inner_(inner), bar_(bar) {}
  Result<size_t> Read(std::span<char> buf) override;

 private:
  io::Reader& inner_;
  ProgressBar& bar_;
};

// A writer that counts what passes through it on a bar.
class ProgressWriter : public io::Writer {
 public:
  ProgressWriter(io::Writer& inner, ProgressBar& bar) : inner_(inner), bar_(bar) {}
  Result<size_t> Write(std::string_view data) override;

 private:
  io::Writer& inner_;
  ProgressBar& bar_;
};

}  // namespace platform::term
