#include "libcastwick/cwkutils/progress.h"

#include <fmt/format.h>

namespace castwick::cwkutils {

platform::Result<size_t> WriterWithProgress::Write(std::string_view data) {
  TRY(size_t n, dst_.Write(data));
  if (n == 0 || expected_ <= 0) return n;
  transferred_ += static_cast<int64_t>(n);
  int64_t percent = transferred_ * 100 / expected_;
  std::string marks;
  while (percent >= next_percent_) {
    marks += next_percent_ % 10 == 0 ? fmt::format("{}%", next_percent_) : ".";
    next_percent_ += 2;
  }
  // Progress is for people; a failed terminal write does not fail the copy.
  if (!marks.empty()) (void)out_.Write(marks);
  return n;
}

void WriterWithProgress::Close() { (void)out_.Write("\n"); }

}  // namespace castwick::cwkutils
