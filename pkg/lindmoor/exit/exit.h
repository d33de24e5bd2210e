// The one way a fatal failure ends the process: show the failure reason
// (the caller's, or a known issue that the error's text names) and exit with
// its code at once. Nothing registered to run at exit runs, no task is
// waited for and no state on the machine is cleaned up. None of these
// operations returns.
#pragma once

#include <string_view>
#include <vector>

#include "pkg/lindmoor/out/out.h"
#include "pkg/lindmoor/reason/reason.h"
#include "platform/errors/error.h"

namespace lindmoor::exit {

// Ends the process for `err`: with the known issue its text matches (whose
// reason and exit code win, and whose line shows the error's text alone),
// else with `r` and the line "msg: error text" and a request to report the
// failure. The error's text is shown as it is, never read as a template.
[[noreturn]] void Error(const reason::Kind& r, std::string_view msg, const platform::Error& err,
                        out::Where where = out::Where::current());

// Ends the process showing `r` with the template `format` filled from the
// first map of `args`: "Exiting due to ID: filled format", then the
// reason's advice and links. An exit code of 0 becomes 10, style None
// becomes Failure.
[[noreturn]] void Message(reason::Kind r, std::string_view format, std::vector<out::V> args = {},
                          out::Where where = out::Where::current());

// Flushes the logs and ends the process with `code`. In shell mode it first
// writes "false exit code CODE" to standard output.
[[noreturn]] void Code(int code);

// Shell mode: off unless set.
void SetShell(bool on);

}  // namespace lindmoor::exit
