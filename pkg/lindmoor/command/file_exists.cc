#include "pkg/lindmoor/command/file_exists.h"

#include <charconv>
#include <chrono>
#include <cstdint>

#include "pkg/lindmoor/assets/base_asset.h"
#include "platform/process/command.h"
#include "platform/text/quote.h"
#include "platform/text/trim.h"

namespace lindmoor::command {
namespace {

using platform::Errorf;

// Reads exactly `width` decimal digits at `pos` and moves past them.
bool Digits(std::string_view text, size_t& pos, size_t width, int64_t& out) {
  if (pos + width > text.size()) return false;
  int64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  out = v;
  return true;
}

bool Literal(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::string_view Trim(std::string_view s) { return platform::text::TrimSpace(s); }

}  // namespace

platform::Result<assets::ModTime> ParseStatTime(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return Errorf("parsing time {} as {}: {}", platform::text::Quote(text),
                  platform::text::Quote(layout), why);
  };
  size_t pos = 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, pos, 4, year) || !Literal(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Literal(text, pos, '-') || !Digits(text, pos, 2, day) || !Literal(text, pos, ' ') ||
      !Digits(text, pos, 2, hour) || !Literal(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Literal(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return bad("cannot parse");
  }
  int64_t nanos = 0;
  if (Literal(text, pos, '.')) {
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
      nanos = nanos * 10 + (text[pos++] - '0');
      ++digits;
    }
    if (digits == 0) return bad("cannot parse");
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t off_h = 0, off_m = 0;
  char sign = pos + 1 < text.size() ? text[pos + 1] : '\0';
  if (!Literal(text, pos, ' ') || (sign != '+' && sign != '-') || !Literal(text, pos, sign) ||
      !Digits(text, pos, 2, off_h) || !Digits(text, pos, 2, off_m) || pos != text.size()) {
    return bad("cannot parse");
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year(static_cast<int>(year)),
                      std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if (month < 1 || month > 12) return bad("month out of range");
  if (!date.ok()) return bad("day out of range");
  if (hour > 23 || minute > 59 || second > 59) return bad("time out of range");
  if (off_h > 23 || off_m > 59) return bad("zone offset out of range");
  auto offset = hours(off_h) + minutes(off_m);
  if (sign == '-') offset = -offset;
  auto t = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + nanoseconds(nanos) -
           offset;
  return assets::ModTime(duration_cast<assets::ModTime::duration>(t.time_since_epoch()));
}

platform::Result<bool> fileExists(CmdRunner& runner, assets::CopyableFile& f,
                                  const std::string& path) {
  if (f.GetSourcePath() == assets::kMemorySource) return false;
  int64_t length = f.GetLength();
  TRY(std::optional<assets::ModTime> mod_time, f.GetModTime());
  if (!mod_time) return false;

  auto run = runner.RunCmd(platform::process::MakeCommand("stat", {"-c", "%s %y", path}));
  if (run.error) {
    // Status 1 is stat's "no such file"; a runner that cannot give the
    // status still says it in the error's text.
    if (run.value.ExitCode == 1 || run.error->Text().ends_with("status 1")) return false;
    return *run.error;
  }
  std::string_view out = Trim(run.value.Stdout);
  size_t blank = out.find(' ');
  std::string_view size_text = out.substr(0, blank);
  std::string_view time_text = blank == std::string_view::npos ? "" : out.substr(blank + 1);

  int64_t size = 0;
  auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (ec != std::errc() || end != size_text.data() + size_text.size()) {
    return Errorf("parsing size {}: invalid syntax", platform::text::Quote(size_text));
  }
  TRY(assets::ModTime remote_time, ParseStatTime(time_text));
  if (size != length)
    return platform::Error("source file and destination file are different sizes");
  return remote_time == *mod_time;
}

}  // namespace lindmoor::command
