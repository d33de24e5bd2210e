#include "pkg/lindmoor/command/tee.h"

#include <array>
#include <mutex>
#include <string>

namespace lindmoor::command {
namespace {

std::mutex logMutex;

}  // namespace

void LogLocked(std::string_view prefix, std::string_view line, const LogLine& log) {
  std::string text;
  text.reserve(prefix.size() + line.size());
  text.append(prefix).append(line);
  std::lock_guard<std::mutex> lock(logMutex);
  log(text);
}

platform::Status teePrefix(std::string_view prefix, platform::io::Reader& src,
                           platform::io::Writer& dst, const LogLine& log) {
  std::array<char, 4096> buf;
  std::string line;
  platform::Status ended = platform::Ok();
  while (true) {
    auto got = src.Read(buf);
    if (!got) {
      // A broken stream ends like a finished one: its last line is still
      // logged before the error goes back.
      ended = std::move(got).error();
      break;
    }
    if (*got == 0) break;
    std::string_view piece(buf.data(), *got);
    TRY(dst.Write(piece));
    for (char c : piece) {
      if (c != '\r' && c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty()) LogLocked(prefix, line, log);
      line.clear();
    }
  }
  if (!line.empty()) LogLocked(prefix, line, log);
  return ended;
}

}  // namespace lindmoor::command
