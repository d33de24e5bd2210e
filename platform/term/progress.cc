/*
 * Counts transferred bytes and renders them as a one-line progress display. ProgressReader and
 * ProgressWriter pass calls through and report the byte counts to ProgressBar::Add, which redraws
 * through Draw and Line when enough time has passed. Speed and remaining time come from the bytes
 * moved since start_, so bytes set by SetCurrent are left out of them.
 */
#include "platform/term/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "platform/term/terminal.h"
#include "platform/text/duration.h"

namespace platform::term {

std::string FormatBytes(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double v = static_cast<double>(bytes);
  int unit = 0;
  while (v >= 1024 && unit < 6) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.2f} {}", v, kUnits[unit]);
}

ProgressBar::ProgressBar(int64_t total, std::shared_ptr<io::Writer> out)
    : total_(total), out_(std::move(out)), start_(clock::Get().Now()) {}

void ProgressBar::Add(int64_t n) {
  if (!moving_ && n > 0) {
    moving_ = true;
    // Speed counts from the first byte of this bar, not from what an
    // earlier run had already fetched.
    start_ = clock::Get().Now();
  }
  // Counted before the redraw check, so a line drawn by this call includes these bytes.
  current_ += n;
  auto now = clock::Get().Now();
  if (now - drawn_ >= std::chrono::milliseconds(200)) Draw();
}

void ProgressBar::Finish() {
  if (finished_) return;
  // Drawn regardless of the 200 ms limit, so the last line shows the final count.
  Draw();
  finished_ = true;
  if (out_) (void)out_->Write("\n");
}

void ProgressBar::Draw() {
  drawn_ = clock::Get().Now();
  if (out_) (void)out_->Write("\r" + Line());
}

std::string ProgressBar::Line() {
  const double elapsed = std::chrono::duration<double>(clock::Get().Now() - start_).count();
  const int64_t moved = current_ - started_at_;
  const double speed = elapsed > 0 ? static_cast<double>(moved) / elapsed : 0;
  std::string counters =
      total_ > 0 ? FormatBytes(current_) + " / " + FormatBytes(total_) : FormatBytes(current_);
  std::string percent, eta;
  if (total_ > 0) {
    double fraction =
        std::clamp(static_cast<double>(current_) / static_cast<double>(total_), 0.0, 1.0);
    percent = fmt::format(" {:.2f}%", fraction * 100);
    if (speed > 0 && current_ < total_) {
      // Rounded up to whole seconds: 2 MiB left at 1 MiB/s gives 2s, and any fraction of a second
      // counts as a full one. The speed > 0 test above keeps the division defined.
      auto left = std::chrono::seconds(
          static_cast<int64_t>(std::ceil(static_cast<double>(total_ - current_) / speed)));
      eta = " ETA " + text::FormatDuration(left);
    }
  }
  std::string rate = speed > 0 ? " " + FormatBytes(static_cast<int64_t>(speed)) + "/s" : "";
  std::string left_part = prefix_ + counters + " ";
  std::string right_part = percent + rate + eta + suffix_;
  // The 2 is for the brackets. The sum is cast to int before the subtraction, so a long prefix
  // makes room negative and the bar is dropped; unsigned arithmetic would wrap to a huge width.
  int room = width_ - static_cast<int>(DisplayWidth(left_part) + DisplayWidth(right_part)) - 2;
  std::string bar;
  if (total_ > 0 && room > 0) {
    double fraction =
        std::clamp(static_cast<double>(current_) / static_cast<double>(total_), 0.0, 1.0);
    int full = static_cast<int>(fraction * room);
    bar = "[" + std::string(static_cast<size_t>(full), '=');
    // The arrow takes one of the unfilled columns: with room 10 at 50%, five "=", one ">" and four
    // "-". A full bar has no arrow.
    if (full < room) bar += ">" + std::string(static_cast<size_t>(room - full - 1), '-');
    bar += "]";
  }
  return left_part + bar + right_part;
}

Result<size_t> ProgressReader::Read(std::span<char> buf) {
  auto n = inner_.Read(buf);
  // A failed call counts nothing; the error goes back to the caller unchanged.
  if (n) bar_.Add(static_cast<int64_t>(*n));
  return n;
}

Result<size_t> ProgressWriter::Write(std::string_view data) {
  auto n = inner_.Write(data);
  if (n) bar_.Add(static_cast<int64_t>(*n));
  return n;
}

}  // namespace platform::term
