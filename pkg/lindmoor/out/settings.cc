// The process-wide sinks and modes, and writing to a sink.

#include <atomic>
#include <mutex>

#include <unistd.h>

#include "pkg/lindmoor/out/out.h"
#include "pkg/lindmoor/out/state.h"
#include "platform/io/fd.h"
#include "platform/term/terminal.h"

namespace lindmoor::out {
namespace log = platform::log;

platform::Result<size_t> FileWriter::Write(std::string_view data) {
  TRY(platform::io::WriteAll(fd_, data));
  return data.size();
}

std::shared_ptr<FdWriter> Stdout() {
  static auto* out = new std::shared_ptr<FdWriter>(std::make_shared<FileWriter>(STDOUT_FILENO));
  return *out;
}

State& S() {
  static auto* s = new State();
  return *s;
}

std::shared_ptr<FdWriter> OutFile() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().out_file;
}

std::shared_ptr<FdWriter> ErrFile() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().err_file;
}

void SetOutFile(std::shared_ptr<FdWriter> sink) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().out_file = std::move(sink);
}

void SetErrFile(std::shared_ptr<FdWriter> sink) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().err_file = std::move(sink);
}

void SetJSON(bool on) { S().json = on; }
bool JSON() { return S().json; }
void SetSilent(bool on) { S().silent = on; }
bool Silent() { return S().silent; }
void SetUseColor(bool on) { S().use_color = on; }
bool UseColor() { return S().use_color; }

void SetCommand(std::optional<std::string> command) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().command = std::move(command);
}

platform::Result<std::string> Command() {
  std::optional<std::string> command;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    command = S().command;
  }
  if (!command) return platform::Error("unable to detect command");
  return *command;
}

platform::term::Spinner& Spin() {
  static auto* spinner = new platform::term::Spinner(style::SpinnerCharacter,
                                                     std::chrono::milliseconds(100), STDOUT_FILENO);
  return *spinner;
}

void StopSpinner() {
  if (Spin().Active()) Spin().Stop();
}

void detail::Output(FdWriter& sink, std::string_view text, bool formatted, Where where) {
  if (auto r = sink.Write(text); !r) {
    log::Write(log::Severity::kError,
               fmt::format("{} failed: {}", formatted ? "Fprintf" : "Fprint", r.error()), where);
  }
}

void Output(FdWriter& sink, std::string_view text, Where where) {
  detail::Output(sink, text, false, where);
}

bool IsTerminal(const FdWriter& sink) {
  return platform::term::IsTerminal(static_cast<int>(sink.Fd()));
}

}  // namespace lindmoor::out
