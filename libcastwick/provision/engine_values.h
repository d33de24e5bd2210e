// How the values of the engine options reach the engine unharmed.
//
// The engine options file is written by a shell on the guest, from one
// double-quoted word of a command line, and then read by its own reader: a
// shell that sources it (the DOCKER_OPTS files and the Boot2Docker profile)
// or systemd (units and drop-ins). The templates render the file as it must
// land, with each value escaped for that reader; the writing step escapes the
// whole text for the writing shell.
//
// What passes is what the reader keeps exactly, in one rule for every
// member: each option value is one word that is not empty (the reader drops
// an empty word, and the option would take the next one as its value), of
// UTF-8 that systemd calls clean (no Unicode non-character), holding nothing
// that the reader acts on (a line end; a quote, blank or expansion; a word
// that is a lone ";"); a flag may split into several such words at blanks,
// as "log-opt max-size=1m" does, but does not begin with one. An environment
// entry is NAME=value with a variable's name that neither the file itself
// nor, in a sourced file, the shell gives a meaning of its own. All values
// together stay within kMaxEngineValueBytes, so that the write's command
// line fits in one argument of the guest's exec. Everything else is refused,
// before the guest is changed.
#pragma once

#include <cstddef>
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

// The file that carries the values: its reader, and the template that
// renders it, from which the names the file itself sets (NAME= at the start
// of a line, also after "export " or "Environment=") and reads ($NAME,
// ${NAME}) are taken. An empty template sets and reads none.
struct EngineFile {
  FileReader reader;
  std::string_view tmpl;
};

// The bytes of all values together (storage driver, labels, registries,
// mirrors, flags and environment entries). The file travels inside one
// argument of the guest's exec, which Linux bounds at 128 KiB; escaped for
// the unit and then for the writing shell, a value byte takes at most four,
// and the file's own text a few KiB more.
inline constexpr size_t kMaxEngineValueBytes = 16 * 1024;

// Whether every value of `opts` can be carried by `file`; the error names
// the first value that cannot, and why.
platform::Status CheckEngineValues(const engine::Options& opts, const EngineFile& file);

// `opts` as a run renders them: with the label "provider=" and the driver's
// name added, as GenerateDockerOptions adds it. The start of a run checks
// these, so that the render inside the run cannot refuse what the start let
// through.
engine::Options AsRendered(engine::Options opts, std::string_view driver_name);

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
