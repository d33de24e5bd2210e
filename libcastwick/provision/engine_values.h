// How the values of the engine options reach the engine unharmed.
//
// The engine options file is written by a shell on the guest, from one
// double-quoted word of a command line, and then read by its own reader: a
// shell that sources it (the DOCKER_OPTS files) or systemd (units and
// drop-ins). The templates render the file as it must land, with each value
// escaped for that reader; the writing step escapes the whole text for the
// writing shell. A value that the reader would act on and that cannot be
// escaped for it (a line end; a quote, blank or expansion; a word that is a
// lone ";"), a byte that is not UTF-8, and an environment entry that is not
// NAME=value with a variable's name are refused before the guest is
// changed, in every file alike. Arbitrary flags still split at blanks, as
// they always have: "log-opt max-size=1m" is two words.
#pragma once

#include <string>
#include <string_view>

#include "libcastwick/engine/options.h"
#include "platform/errors/error.h"
#include "platform/tmpl/template.h"

namespace castwick::provision {

// The reader of an engine options file.
enum class FileReader {
  kSystemd,  // units and drop-ins: ExecStart= words and Environment= entries
  kShell,    // a file that a shell sources: DOCKER_OPTS='...' and export lines
};

// Whether every value of `opts` that goes into such a file can be carried
// there; the error names the first value that cannot.
platform::Status CheckEngineValues(const engine::Options& opts, FileReader reader);

// A word of an ExecStart= line: "%" doubled, so that systemd does not read a
// specifier. The value must have passed the check.
std::string UnitWord(std::string_view value);
// An Environment= entry as one double-quoted assignment: backslash and
// double quote escaped, "%" doubled.
std::string UnitEnv(std::string_view entry);
// The inside of the double-quoted word of an export line in a sourced file.
std::string ShellEnv(std::string_view entry);
// A value assigned outside any quotes in a sourced file, as one shell word:
// plain values stay as they are, others go in single quotes, so that the
// sourcing shell runs nothing of them.
std::string ShellWord(std::string_view value);

// The template functions "unitWord", "unitEnv", "shellEnv" and "shellWord"
// for the engine option templates.
platform::tmpl::Options EngineTemplateOptions();

}  // namespace castwick::provision
