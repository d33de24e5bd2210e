// The two logs of the program, both on standard error.
//
// The diagnostic log is levelled (info, warning, error) with verbosity levels
// for detail: `if (log::V(4)) log::Info(...)`. Its lines are headed by the
// severity letter, date, time, process id and the calling file and line.
//
// The line log is the daemon's own plain log: each line led by the local date
// and time ("2006/01/02 15:04:05 "), nothing else.
//
// Both go through spdlog sinks that tests replace with CaptureSink. All
// functions are safe to call from any thread.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

namespace platform::log {

enum class Severity { kInfo, kWarning, kError };

// A format string that also remembers where it was written, so that entries
// are attributed to the caller.
template <class... Args>
struct Format {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval Format(const S& s,
                   std::source_location where = std::source_location::current())  // NOLINT
      : str(s), loc(where) {}
  fmt::format_string<Args...> str;
  std::source_location loc;
};

// Writes one finished entry; the text is not a format.
void Write(Severity severity, std::string_view text,
           std::source_location where = std::source_location::current());

template <class... Args>
void Info(Format<std::type_identity_t<Args>...> f, Args&&... args) {
  Write(Severity::kInfo, fmt::format(f.str, std::forward<Args>(args)...), f.loc);
}
template <class... Args>
void Warning(Format<std::type_identity_t<Args>...> f, Args&&... args) {
  Write(Severity::kWarning, fmt::format(f.str, std::forward<Args>(args)...), f.loc);
}
template <class... Args>
void Error(Format<std::type_identity_t<Args>...> f, Args&&... args) {
  Write(Severity::kError, fmt::format(f.str, std::forward<Args>(args)...), f.loc);
}

// Whether entries of detail level `level` are written (the program runs at 0).
bool V(int level);
void SetVerbosity(int level);

// Pushes written entries out to the sink's file.
void Flush();

// The line log. Printf writes one entry; Fatal writes one and ends the process
// with status 1 at once.
template <class... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args);
void Line(std::string_view text);
[[noreturn]] void Fatal(std::string_view text);

template <class... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Line(fmt::format(f, std::forward<Args>(args)...));
}

// One entry as a test sees it.
struct Entry {
  Severity severity;
  std::string text;
};

// A sink that keeps entries in memory. Install it with CaptureDiagnostic or
// CaptureLines; it stays installed until the returned guard is destroyed.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Entry> Entries();
  std::vector<std::string> Texts();
  void Clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<Entry> entries_;  // guarded by the base class's mutex
};

class CaptureGuard {
 public:
  CaptureGuard(bool diagnostic, std::shared_ptr<CaptureSink> sink);
  ~CaptureGuard();
  CaptureGuard(const CaptureGuard&) = delete;
  CaptureGuard& operator=(const CaptureGuard&) = delete;
  CaptureSink& sink() { return *sink_; }

 private:
  bool diagnostic_;
  std::shared_ptr<CaptureSink> sink_;
};

CaptureGuard CaptureDiagnostic();
CaptureGuard CaptureLines();

}  // namespace platform::log
