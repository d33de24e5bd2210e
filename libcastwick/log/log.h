// The machine library's logger. Every line it handles is kept in an in-memory
// history for the life of the process (debug lines too, while debug output is
// off), so that a failed provisioning run can be reported with what led to it.
//
// Lines often carry command lines and command output that hold certificates
// and private keys. Before a line is kept or written, every PEM block in it is
// replaced by a marker, and so is a block cut off before its end line.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/io/io.h"

namespace castwick::log {

// What a masked PEM block is replaced by.
inline constexpr std::string_view kMaskMarker = "<PEM block removed>";

// `text` with every PEM block (or the rest of the text from a begin line that
// has no end line) replaced by kMaskMarker.
std::string MaskPEM(std::string_view text);

enum class Level { kDebug, kInfo, kWarn, kError };

// The values of one call of the logger in the two forms it needs: joined as
// the history keeps them (a space between two neighbours only where neither is
// a text) and as they are written (a space between every two).
struct Values {
  std::string recorded;
  std::string written;

  template <class... Args>
  static Values Of(const Args&... args) {
    Values v;
    bool prev_text = false;
    bool first = true;
    (v.Add(fmt::format("{}", args), IsText<Args>(), first, prev_text), ...);
    return v;
  }

 private:
  template <class T>
  static constexpr bool IsText() {
    using D = std::decay_t<T>;
    return std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> ||
           std::is_same_v<D, const char*> || std::is_same_v<D, char*>;
  }
  void Add(const std::string& text, bool is_text, bool& first, bool& prev_text) {
    if (!first) {
      written.push_back(' ');
      if (!is_text && !prev_text) recorded.push_back(' ');
    }
    written += text;
    recorded += text;
    first = false;
    prev_text = is_text;
  }
};

// Keeps every line handed to it, in order. Safe to use from any thread.
class HistoryRecorder {
 public:
  template <class... Args>
  void Record(const Args&... args) {
    Append(Values::Of(args...).recorded);
  }
  template <class... Args>
  void Recordf(fmt::format_string<Args...> f, Args&&... args) {
    Append(fmt::format(f, std::forward<Args>(args)...));
  }
  // A copy of the lines kept so far.
  std::vector<std::string> History() const;

  // Keeps `line` as it is; callers mask it first.
  void Append(std::string line);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> records_;  // guarded by mu_
};

// The logger's interface. The formatting front ends are templates over Log,
// which every logger implements.
class MachineLogger {
 public:
  virtual ~MachineLogger() = default;

  // Handles one line: `recorded` goes to the history, `written` to a stream.
  // Both are masked by the logger.
  virtual void Log(Level level, std::string_view recorded, std::string_view written) = 0;
  virtual std::vector<std::string> History() const = 0;
  virtual void SetDebug(bool debug) = 0;
  // The streams are not owned; they must outlive their use by the logger.
  virtual void SetErrWriter(platform::io::Writer* w) = 0;
  virtual void SetOutWriter(platform::io::Writer* w) = 0;

  template <class... Args>
  void Debug(const Args&... args) {
    Emit(Level::kDebug, Values::Of(args...));
  }
  template <class... Args>
  void Info(const Args&... args) {
    Emit(Level::kInfo, Values::Of(args...));
  }
  template <class... Args>
  void Warn(const Args&... args) {
    Emit(Level::kWarn, Values::Of(args...));
  }
  template <class... Args>
  void Error(const Args&... args) {
    Emit(Level::kError, Values::Of(args...));
  }
  template <class... Args>
  void Debugf(fmt::format_string<Args...> f, Args&&... args) {
    Emitf(Level::kDebug, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Infof(fmt::format_string<Args...> f, Args&&... args) {
    Emitf(Level::kInfo, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Warnf(fmt::format_string<Args...> f, Args&&... args) {
    Emitf(Level::kWarn, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Errorf(fmt::format_string<Args...> f, Args&&... args) {
    Emitf(Level::kError, fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  void Emit(Level level, const Values& v) { Log(level, v.recorded, v.written); }
  void Emitf(Level level, const std::string& text) { Log(level, text, text); }
};

// Writes info and warning lines to the out stream, error lines (and debug
// lines while debug is on) to the err stream, each followed by a line feed.
// Write failures of the streams are ignored: a log line is not worth failing
// the work for. The two streams are not serialised: lines of threads that log
// at once may interleave in a stream, never in the history.
class FmtMachineLogger : public MachineLogger {
 public:
  FmtMachineLogger(platform::io::Writer* out, platform::io::Writer* err,
                   std::shared_ptr<HistoryRecorder> history);

  void Log(Level level, std::string_view recorded, std::string_view written) override;
  std::vector<std::string> History() const override { return history_->History(); }
  void SetDebug(bool debug) override;
  void SetErrWriter(platform::io::Writer* w) override;
  void SetOutWriter(platform::io::Writer* w) override;

 private:
  mutable std::mutex mu_;  // guards the three fields below, not the writes
  platform::io::Writer* out_;
  platform::io::Writer* err_;
  bool debug_ = false;
  std::shared_ptr<HistoryRecorder> history_;
};

// Builds the library's logger (standard output and standard error, debug off,
// an empty history) and the masking patterns. Called once by main before the
// library is used; a bad pattern ends the process.
void Init();

// The library's logger. Init must have run.
MachineLogger& Logger();

template <class... Args>
void Debug(const Args&... args) {
  Logger().Debug(args...);
}
template <class... Args>
void Info(const Args&... args) {
  Logger().Info(args...);
}
template <class... Args>
void Warn(const Args&... args) {
  Logger().Warn(args...);
}
template <class... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... args) {
  Logger().Debugf(f, std::forward<Args>(args)...);
}
template <class... Args>
void Infof(fmt::format_string<Args...> f, Args&&... args) {
  Logger().Infof(f, std::forward<Args>(args)...);
}
template <class... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... args) {
  Logger().Warnf(f, std::forward<Args>(args)...);
}

}  // namespace castwick::log
