// The console layer: every text the tool shows its user. A message is a
// template text ("Pulling {{.image}} ..."), named values that fill it and a
// style that gives its prefix and decides whether it ends its line or spins.
// Text is translated, styled, filled and routed to the out or error sink, to
// structured events in JSON mode, and to the diagnostic log.
//
// Sinks and modes are process-wide settings, none set by default: without a
// sink, ordinary text becomes the warning "[unset outFile]: TEXT" and error
// text the error "[unset errFile]: TEXT" of the diagnostic log, with 7-bit
// prefixes. Diagnostic entries are attributed to the caller of the console
// operation. Run-time text is never a format here: printf-style operations
// take fmt formats checked at compile time, and values filled into a
// template are shown as they are.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pkg/lindmoor/reason/reason.h"
#include "pkg/lindmoor/style/style.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"
#include "platform/log/log.h"
#include "platform/tmpl/template.h"

namespace lindmoor::out {

// Named values that fill a message's placeholders; only the first map of a
// list fills, the others are ignored.
using V = std::map<std::string, platform::tmpl::Value>;
using Where = std::source_location;
template <class... Args>
using Format = platform::log::Format<std::type_identity_t<Args>...>;

// A sink: a writer with the operating-system descriptor behind it.
class FdWriter : public platform::io::Writer {
 public:
  virtual uintptr_t Fd() const = 0;
};

// A sink over a descriptor that it does not own (standard output, say).
class FileWriter : public FdWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  platform::Result<size_t> Write(std::string_view data) override;
  uintptr_t Fd() const override { return static_cast<uintptr_t>(fd_); }

 private:
  int fd_;
};

// The process's standard output as a sink.
std::shared_ptr<FdWriter> Stdout();

// Process-wide settings. Thread-safe.
void SetOutFile(std::shared_ptr<FdWriter> sink);
void SetErrFile(std::shared_ptr<FdWriter> sink);
void SetJSON(bool on);
bool JSON();
void SetSilent(bool on);
void SetUseColor(bool on);
bool UseColor();
// The tool's command ("start", "delete", ...), as its option parser found
// it; the issue box asks for it. None until set.
void SetCommand(std::optional<std::string> command);

namespace detail {
// `formatted` names the write in a fault's log entry: "Fprintf failed" for
// text that a printf-style operation made, "Fprint failed" for finished text.
void String(std::string_view text, bool formatted, Where where);
void Err(std::string_view text, bool formatted, Where where);
void Output(FdWriter& sink, std::string_view text, bool formatted, Where where);
}  // namespace detail

// A progress line: recorded as a step event, then shown as Styled shows it.
void Step(style::Enum st, std::string_view text, const std::vector<V>& a = {},
          Where where = Where::current());
// A styled line: spinning styles through the console spinner.
void Styled(style::Enum st, std::string_view text, const std::vector<V>& a = {},
            Where where = Where::current());
// An information line in the Option style.
void Infof(std::string_view text, const std::vector<V>& a = {}, Where where = Where::current());

// Finished text to the out sink.
void String(std::string_view text, Where where = Where::current());
template <class... Args>
void Stringf(Format<Args...> f, Args&&... args) {
  detail::String(fmt::format(f.str, std::forward<Args>(args)...), true, f.loc);
}
// Stringf with a line end after the formatted text.
template <class... Args>
void Ln(Format<Args...> f, Args&&... args) {
  detail::String(fmt::format(f.str, std::forward<Args>(args)...) + "\n", true, f.loc);
}

// The styled, filled text, not written anywhere.
std::string Sprintf(style::Enum st, std::string_view text, const std::vector<V>& a = {},
                    Where where = Where::current());
// The translated text, filled from the first map when there is one.
std::string Fmt(std::string_view text, const std::vector<V>& a = {},
                Where where = Where::current());

// Writes to a sink; a fault is logged, not returned.
void Output(FdWriter& sink, std::string_view text, Where where = Where::current());
template <class... Args>
void Outputf(FdWriter& sink, Format<Args...> f, Args&&... args) {
  detail::Output(sink, fmt::format(f.str, std::forward<Args>(args)...), true, f.loc);
}

// A styled error line.
void ErrT(style::Enum st, std::string_view text, const std::vector<V>& a = {},
          Where where = Where::current());
// Finished text to the error sink (and to the error events).
void Err(std::string_view text, Where where = Where::current());
template <class... Args>
void Errf(Format<Args...> f, Args&&... args) {
  detail::Err(fmt::format(f.str, std::forward<Args>(args)...), true, f.loc);
}

// The display of a fatal failure reason: the message line in the reason's
// style, its advice, documentation and issue links, and the issue box when
// the reason asks for a report.
void Error(const reason::Kind& k, std::string_view text, const std::vector<V>& a = {},
           Where where = Where::current());
// The text in a box, as an error line.
void BoxedErr(std::string_view text, const std::vector<V>& a = {}, Where where = Where::current());

// Whether the sink's descriptor is a terminal.
bool IsTerminal(const FdWriter& sink);

// Parts of the layer that tests look at directly.
//
// A text with line ends as an indented block: "\n", then each line trimmed
// after a line end and four blanks; a text of one line comes back as it is.
std::string indentMultiLine(std::string_view text);
// The newest file of $TMPDIR (or /tmp) whose name holds "lindmoor_"; the
// directory itself when there is none.
platform::Result<std::string> latestLogFilePath();

}  // namespace lindmoor::out
