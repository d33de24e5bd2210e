/*
 * Sends entries to two process-wide spdlog loggers, each with its own sink on standard error and
 * its own line pattern. Write feeds the diagnostic one; Line and Fatal feed the plain one. A
 * CaptureGuard adds an in-memory sink beside the standard error sink of one logger and takes it
 * out again when destroyed, so captured entries are still printed.
 */
#include "platform/log/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace platform::log {
namespace {

// Relaxed order is enough, since no other data is published through this number.
std::atomic<int> verbosity{0};

// Built on first use, never destroyed: entries may be written while the
// process ends.
spdlog::logger& Diagnostic() {
  static spdlog::logger* logger = [] {
    auto* l = new spdlog::logger("diagnostic", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_pattern("%L%m%d %H:%M:%S.%f %7P %s:%#] %v");
    l->set_level(spdlog::level::info);
    // Info is the lowest level written here, so every entry is flushed as it is logged.
    l->flush_on(spdlog::level::info);
    return l;
  }();
  return *logger;
}

spdlog::logger& Lines() {
  static spdlog::logger* logger = [] {
    auto* l = new spdlog::logger("line", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_pattern("%Y/%m/%d %H:%M:%S %v");
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    return l;
  }();
  return *logger;
}

spdlog::level::level_enum LevelOf(Severity s) {
  switch (s) {
    case Severity::kInfo:
      return spdlog::level::info;
    case Severity::kWarning:
      return spdlog::level::warn;
    case Severity::kError:
      return spdlog::level::err;
  }
  // Reached only by a value outside the enum, which is logged as an error.
  return spdlog::level::err;
}

}  // namespace

void Write(Severity severity, std::string_view text, std::source_location where) {
  spdlog::source_loc loc{where.file_name(), static_cast<int>(where.line()), where.function_name()};
  // The text goes in as an argument, so braces in it are printed and not read as a format.
  Diagnostic().log(loc, LevelOf(severity), "{}", text);
}

bool V(int level) { return level <= verbosity.load(std::memory_order_relaxed); }
void SetVerbosity(int level) { verbosity.store(level, std::memory_order_relaxed); }

void Flush() {
  Diagnostic().flush();
  Lines().flush();
}

void Line(std::string_view text) { Lines().info("{}", text); }

void Fatal(std::string_view text) {
  Lines().info("{}", text);
  // _Exit runs no destructors or exit handlers, so whatever is buffered has to be pushed out
  // first.
  Flush();
  // The process ends either way; a stream that cannot be flushed has nowhere
  // left to report to.
  (void)std::fflush(nullptr);
  std::_Exit(1);
}

std::vector<Entry> CaptureSink::Entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<std::string> CaptureSink::Texts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

void CaptureSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

// The base class calls this with its mutex held; locking mutex_ here would deadlock. The payload
// is only a view, hence the copy. Levels below warn become kInfo, and critical becomes kError.
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  Severity s = Severity::kInfo;
  if (msg.level == spdlog::level::warn) s = Severity::kWarning;
  if (msg.level >= spdlog::level::err) s = Severity::kError;
  entries_.push_back(Entry{s, std::string(msg.payload.data(), msg.payload.size())});
}

CaptureGuard::CaptureGuard(bool diagnostic, std::shared_ptr<CaptureSink> sink)
    : diagnostic_(diagnostic), sink_(std::move(sink)) {
  auto& logger = diagnostic_ ? Diagnostic() : Lines();
  logger.sinks().push_back(sink_);
}

CaptureGuard::~CaptureGuard() {
  auto& logger = diagnostic_ ? Diagnostic() : Lines();
  auto& sinks = logger.sinks();
  // Matches by pointer, so other guards' sinks stay installed.
  std::erase(sinks, sink_);
}

// The guard cannot be copied or moved; returning it works because it is built directly in the
// caller's object.
CaptureGuard CaptureDiagnostic() { return CaptureGuard(true, std::make_shared<CaptureSink>()); }
CaptureGuard CaptureLines() { return CaptureGuard(false, std::make_shared<CaptureSink>()); }

}  // namespace platform::log
