#include "libcastwick/provision/engine_values.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/shell/quote.h"
#include "platform/text/quote.h"
#include "platform/text/utf8.h"

namespace castwick::provision {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// UTF-8 as systemd keeps it: a line holding anything else is "not UTF-8
// clean" and dropped whole. Beyond valid UTF-8 (no over-long form, no
// surrogate) that rules out the non-characters U+FDD0..U+FDEF and the last
// two code points of every plane. The engine reports its options back in
// JSON, which carries the same.
bool CleanUTF8(std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    uint32_t cp = 0;
    size_t n = platform::text::DecodeRune(value, i, cp);
    if (n == 0) return false;
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
    i += n;
  }
  return true;
}

// A name that both readers take for a variable: a letter or "_", then
// letters, digits and "_". systemd drops any other assignment, and a
// sourcing shell stops at its export.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsVariableName(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) != 0) return false;
  return std::all_of(name.begin(), name.end(), IsNameChar);
}

// The variables that a POSIX shell reads or sets for itself, and those that
// dash and busybox sh set at their start or compute: an export of one of
// them in a sourced file changes how the sourcing script splits, finds
// programs, or reads its own state.
constexpr std::string_view kShellNames[] = {
    "CDPATH",      "ENV",      "FCEDIT", "FUNCNAME",  "HISTFILE", "HISTFILESIZE", "HISTSIZE",
    "HOME",        "HOSTNAME", "IFS",    "LANG",      "LC_ALL",   "LC_COLLATE",   "LC_CTYPE",
    "LC_MESSAGES", "LINENO",   "MAIL",   "MAILCHECK", "MAILPATH", "NLSPATH",      "OLDPWD",
    "OPTARG",      "OPTIND",   "PATH",   "PPID",      "PS1",      "PS2",          "PS3",
    "PS4",         "PWD",      "RANDOM", "SECONDS",   "SHLVL",    "TMOUT",
};

// The names that the file rendered from `tmpl` sets or reads for itself.
// Template actions are skipped: what they print is the values, checked here.
std::vector<std::string> FileNames(std::string_view tmpl) {
  std::string text;
  for (size_t i = 0; i < tmpl.size();) {
    size_t open = tmpl.find("{{", i);
    text.append(tmpl.substr(i, open == std::string_view::npos ? open : open - i));
    if (open == std::string_view::npos) break;
    size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    text.push_back('\x01');  // no name runs across an action
    i = close + 2;
  }
  std::vector<std::string> names;
  auto name_at = [&](size_t i) {
    size_t end = i;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    return std::string_view(text).substr(i, end - i);
  };
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    std::string_view l = std::string_view(text).substr(line, end - line);
    for (std::string_view lead : {"export ", "Environment="}) {
      if (l.starts_with(lead)) l.remove_prefix(lead.size());
    }
    std::string_view n = name_at(static_cast<size_t>(l.data() - text.data()));
    if (IsVariableName(n) && l.size() > n.size() && l[n.size()] == '=') names.emplace_back(n);
    line = end + 1;
  }
  for (size_t i = text.find('$'); i != std::string::npos; i = text.find('$', i + 1)) {
    size_t at = i + 1;
    if (at < text.size() && text[at] == '{') ++at;
    std::string_view n = name_at(at);
    if (IsVariableName(n)) names.emplace_back(n);
  }
  return names;
}

platform::Status Refuse(std::string_view what, std::string_view value, std::string_view why) {
  return platform::Errorf("engine {} {} cannot be written to the engine's options file: {}", what,
                          platform::text::Quote(value), why);
}

// One value of the ExecStart= line or of DOCKER_OPTS. A flag (`flag`) is
// written after "--" and may split at blanks into more words; any other value
// is one word.
platform::Status CheckWord(std::string_view what, std::string_view value, FileReader reader,
                           bool flag) {
  // systemd reads quotes, backslash escapes and $ expansions in ExecStart=;
  // a sourcing shell ends a single-quoted text at a quote, and the unquoted
  // $DOCKER_OPTS that reads it splits and expands file-name patterns.
  const std::string_view refused = reader == FileReader::kSystemd ? "\"'\\$" : "'*?[";
  if (value.empty()) {
    return Refuse(what, value,
                  "it is empty, and the file's reader drops an empty word, so that the option "
                  "would take the next one as its value");
  }
  if (flag && IsBlank(value.front())) {
    return Refuse(what, value,
                  "it begins with a blank, which leaves a bare \"--\" in front of its words");
  }
  for (char c : value) {
    if (flag && IsBlank(c)) continue;
    if (IsControl(static_cast<unsigned char>(c)) || IsBlank(c) ||
        refused.find(c) != std::string_view::npos) {
      return Refuse(what, value,
                    "it holds a line end, quote, blank or expansion character, which the file's "
                    "reader would act on");
    }
  }
  // systemd reads a word that is a lone ";" in ExecStart= as the start of a
  // second command. The first word of a flag is written after "--" and so is
  // never alone. No engine option is a lone ";", so every file refuses it.
  for (size_t i = 0; i < value.size();) {
    size_t start = value.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    size_t end = value.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = value.size();
    if (value.substr(start, end - start) == ";" && !(flag && start == 0)) {
      return Refuse(what, value, "it holds a lone \";\", which systemd reads as a second command");
    }
    i = end;
  }
  if (!CleanUTF8(value)) {
    return Refuse(what, value,
                  "it is not UTF-8 that systemd keeps (a byte that is not UTF-8, or a Unicode "
                  "non-character)");
  }
  return platform::Ok();
}

platform::Status CheckEnv(std::string_view entry, FileReader reader,
                          const std::vector<std::string>& file_names) {
  // Entries are escaped whole, quotes and blanks included; a line end (or
  // another control character) cannot be carried, nor what systemd does not
  // call UTF-8.
  bool control = std::any_of(entry.begin(), entry.end(),
                             [](char c) { return IsControl(static_cast<unsigned char>(c)); });
  if (control || !CleanUTF8(entry)) {
    return Refuse("environment entry", entry,
                  "it holds a line end, another control character, a byte that is not UTF-8 or "
                  "a Unicode non-character");
  }
  size_t eq = entry.find('=');
  std::string_view name = entry.substr(0, eq == std::string_view::npos ? 0 : eq);
  if (eq == std::string_view::npos || !IsVariableName(name)) {
    return Refuse("environment entry", entry, "it is not NAME=value with a variable name");
  }
  if (std::find(file_names.begin(), file_names.end(), name) != file_names.end()) {
    return Refuse("environment entry", entry,
                  "the file itself sets or reads that name, and the entry would change it");
  }
  if (reader == FileReader::kShell &&
      std::find(std::begin(kShellNames), std::end(kShellNames), name) != std::end(kShellNames)) {
    return Refuse("environment entry", entry,
                  "the shell that sources the file gives that name a meaning of its own");
  }
  return platform::Ok();
}

}  // namespace

platform::Status CheckEngineValues(const engine::Options& opts, const EngineFile& file) {
  size_t total = opts.StorageDriver.size();
  for (const auto* list : {&opts.Labels, &opts.InsecureRegistry, &opts.RegistryMirror,
                           &opts.ArbitraryFlags, &opts.Env}) {
    for (const auto& v : *list) total += v.size();
  }
  if (total > kMaxEngineValueBytes) {
    return platform::Errorf(
        "engine options of {} bytes cannot be written to the engine's options file: its write "
        "carries at most {} bytes of values",
        total, kMaxEngineValueBytes);
  }
  // An empty storage driver is none given: the member picks its own.
  if (!opts.StorageDriver.empty()) {
    TRY(CheckWord("storage driver", opts.StorageDriver, file.reader, false));
  }
  for (const auto& v : opts.Labels) TRY(CheckWord("label", v, file.reader, false));
  for (const auto& v : opts.InsecureRegistry) {
    TRY(CheckWord("insecure registry", v, file.reader, false));
  }
  for (const auto& v : opts.RegistryMirror) {
    TRY(CheckWord("registry mirror", v, file.reader, false));
  }
  for (const auto& v : opts.ArbitraryFlags) TRY(CheckWord("flag", v, file.reader, true));
  const std::vector<std::string> names = FileNames(file.tmpl);
  for (const auto& e : opts.Env) TRY(CheckEnv(e, file.reader, names));
  return platform::Ok();
}

engine::Options AsRendered(engine::Options opts, std::string_view driver_name) {
  opts.Labels.push_back("provider=" + std::string(driver_name));
  return opts;
}

std::string UnitWord(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

std::string UnitEnv(std::string_view entry) {
  std::string out = "\"";
  for (char c : entry) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string ShellEnv(std::string_view entry) { return platform::shell::QuoteInDouble(entry); }

std::string ShellWord(std::string_view value) { return platform::shell::Quote(value); }

platform::tmpl::Options EngineTemplateOptions() {
  using platform::tmpl::Value;
  auto one = [](std::string (*f)(std::string_view)) {
    return [f](const std::vector<Value>& args) -> platform::Result<Value> {
      if (args.size() != 1 || !args[0].is_string()) {
        return platform::Error("wants one string");
      }
      return Value(f(args[0].get_ref<const std::string&>()));
    };
  };
  platform::tmpl::Options o;
  o.funcs["unitWord"] = one(&UnitWord);
  o.funcs["unitEnv"] = one(&UnitEnv);
  o.funcs["shellEnv"] = one(&ShellEnv);
  o.funcs["shellWord"] = one(&ShellWord);
  return o;
}

}  // namespace castwick::provision
