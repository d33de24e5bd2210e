// Routing of progress, information and error lines to the sinks, the events
// and the diagnostic log.

#include "pkg/lindmoor/out/out.h"
#include "pkg/lindmoor/out/register/register.h"
#include "pkg/lindmoor/out/state.h"

namespace lindmoor::out {
namespace log = platform::log;
namespace events = register_;
namespace {

void Log(log::Severity s, std::string_view text, Where where) { log::Write(s, text, where); }

// A spinning line: animated on the out sink while standard output is a
// terminal.
void SpinnerString(std::string_view text, bool hide, Where where) {
  log::Flush();
  std::shared_ptr<FdWriter> sink = OutFile();
  if (sink == nullptr) {
    Log(log::Severity::kWarning, fmt::format("[unset outFile]: {}", text), where);
    return;
  }
  Log(log::Severity::kInfo, text, where);
  // An earlier line may still be spinning, so it is stopped before its writer, prefix and frames
  // are replaced.
  StopSpinner();
  platform::term::Spinner& s = Spin();
  s.SetWriter(sink);
  s.SetPrefix(std::string(text));
  // A hidden line leaves nothing behind when it stops; any other leaves its text and a newline.
  if (hide) {
    s.SetFrameSet(style::SpinnerSubStepCharacter);
    s.SetFinalMessage("");
  } else {
    s.SetFrameSet(style::SpinnerCharacter);
    s.SetFinalMessage(std::string(text) + "\n");
  }
  if (!s.Start()) {
    // No terminal to animate on: the sink gets what the line would leave
    // behind once the spinner stopped, rather than nothing at all.
    if (!hide) detail::Output(*sink, std::string(text) + "\n", false, where);
  }
}

}  // namespace

// Silent and JSON mode send the text to the log alone. Otherwise it is logged and then written to
// the out sink, or logged as a warning when there is none.
void detail::String(std::string_view text, bool formatted, Where where) {
  log::Flush();  // keeps console text and log entries in order
  if (Silent() || JSON()) {
    Log(log::Severity::kInfo, text, where);
  } else if (std::shared_ptr<FdWriter> sink = OutFile()) {
    Log(log::Severity::kInfo, text, where);
    StopSpinner();
    detail::Output(*sink, text, formatted, where);
  } else {
    Log(log::Severity::kWarning, fmt::format("[unset outFile]: {}", text), where);
  }
  log::Flush();
}

void String(std::string_view text, Where where) { detail::String(text, false, where); }

// Does not look at Silent(), so errors still appear in silent mode. With a sink the log copy is a
// warning; without one the log is the only place left to show it, and the severity rises to error.
void detail::Err(std::string_view text, bool formatted, Where where) {
  if (JSON()) {
    events::PrintError(text);
    Log(log::Severity::kWarning, text, where);
    return;
  }
  // Comes before the sink check, so the error is recorded even when there is nowhere to print it.
  events::RecordError(text);
  if (std::shared_ptr<FdWriter> sink = ErrFile()) {
    Log(log::Severity::kWarning, text, where);
    StopSpinner();
    detail::Output(*sink, text, formatted, where);
  } else {
    Log(log::Severity::kError, fmt::format("[unset errFile]: {}", text), where);
  }
}

void Err(std::string_view text, Where where) { detail::Err(text, false, where); }

void ErrT(style::Enum st, std::string_view text, const std::vector<V>& a, Where where) {
  detail::Err(Stylized(st, UseColor(), text, a, where).text, false, where);
}

// In JSON mode the text goes out as an event, and detail::String then only logs it.
void Infof(std::string_view text, const std::vector<V>& a, Where where) {
  std::string styled = Stylized(style::Enum::Option, UseColor(), text, a, where).text;
  if (JSON()) events::PrintInfo(styled);
  detail::String(styled, false, where);
}

// JSON mode drops `st`: the line becomes an information event in Option style.
void Styled(style::Enum st, std::string_view text, const std::vector<V>& a, Where where) {
  if (JSON() || st == style::Enum::Option) {
    Infof(text, a, where);
    return;
  }
  StyledText s = Stylized(st, UseColor(), text, a, where);
  if (s.spins) {
    SpinnerString(s.text, s.hide, where);
  } else {
    detail::String(s.text, false, where);
  }
}

void Step(style::Enum st, std::string_view text, const std::vector<V>& a, Where where) {
  if (st == style::Enum::Option) {
    Infof(text, a, where);
    return;
  }
  std::string styled = Stylized(st, UseColor(), text, a, where).text;
  // Returns before Styled, which in JSON mode would add an information event for the same step.
  if (JSON()) {
    events::PrintStep(styled);
    Log(log::Severity::kInfo, styled, where);
    return;
  }
  events::RecordStep(styled);
  // Passes the unfilled `text`, since Styled fills the template itself; given `styled`, it would
  // fill it a second time and read braces in a value as a template.
  Styled(st, text, a, where);
}

}  // namespace lindmoor::out
