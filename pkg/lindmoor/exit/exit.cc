#include "pkg/lindmoor/exit/exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "pkg/lindmoor/translate/translate.h"
#include "platform/log/log.h"

namespace lindmoor::exit {
namespace log = platform::log;
namespace {

std::atomic<bool> shell{false};

constexpr std::string_view kFatalLine = "Exiting due to {{.fatal_code}}: {{.fatal_msg}}";

// Shows `r` with its message and ends the process. The message is either
// finished text (`text`, shown as it is) or a template (`format`, filled
// from `args`).
[[noreturn]] void Show(reason::Kind r, const std::optional<std::string>& text,
                       std::string_view format, std::vector<out::V> args, out::Where where) {
  if (r.ID.empty()) {
    log::Write(log::Severity::kError, fmt::format("supplied reason has no ID: {}", r), where);
  }
  if (r.Style == style::Enum::None) r.Style = style::Enum::Failure;
  if (r.ExitCode == 0) r.ExitCode = reason::ExProgramError;
  if (args.empty()) args.emplace_back();
  if (out::JSON()) {
    if (text) {
      args.front()["fatal_msg"] = *text;
      out::Error(r, "{{.fatal_msg}}", args, where);
    } else {
      out::Error(r, format, args, where);
    }
  } else {
    args.front()["fatal_msg"] = text ? *text : out::Fmt(format, args, where);
    args.front()["fatal_code"] = r.ID;
    out::Error(r, kFatalLine, args, where);
  }
  Code(r.ExitCode);
}

}  // namespace

void Error(const reason::Kind& r, std::string_view msg, const platform::Error& err,
           out::Where where) {
  if (std::optional<reason::Match> m = reason::MatchKnownIssue(r, err, "linux")) {
    Show(*m, err.Text(), "", {}, where);
  }
  reason::Kind k = r;
  k.NewIssueLink = true;
  Show(k, translate::T(fmt::format("{}: {}", msg, err.Text())), "", {}, where);
}

void Message(reason::Kind r, std::string_view format, std::vector<out::V> args, out::Where where) {
  Show(std::move(r), std::nullopt, format, std::move(args), where);
}

void Code(int code) {
  if (shell) out::Outputf(*out::Stdout(), "false exit code {}\n", code);
  log::Flush();
  (void)std::fflush(nullptr);  // nothing more can be done about a stream that fails now
  std::_Exit(code);
}

void SetShell(bool on) { shell = on; }

}  // namespace lindmoor::exit
