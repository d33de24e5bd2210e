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

// systemd drops a whole line that is not valid UTF-8, and the engine reports
// its options back in JSON, which cannot carry such bytes either.
bool ValidUTF8(std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    uint32_t cp = 0;
    size_t n = platform::text::DecodeRune(value, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Whether one of the blank-separated words of `value` is a lone ";", which
// systemd reads in ExecStart= as the start of a second command. The first
// word of a flag is written after "--" and so is never alone. No engine
// option is a lone ";", so every file refuses it alike.
bool HasLoneSemicolon(std::string_view value, bool first_is_joined) {
  size_t i = 0;
  while (i < value.size()) {
    size_t start = value.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    size_t end = value.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = value.size();
    if (value.substr(start, end - start) == ";" && !(first_is_joined && start == 0)) return true;
    i = end;
  }
  return false;
}

// A name that both readers take for a variable: a letter or "_", then
// letters, digits and "_". systemd drops any other assignment, and a
// sourcing shell stops at its export.
bool IsVariableName(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) != 0) return false;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
  }
  return true;
}

// The first byte of `value` that its place in the file cannot hold, or none.
// `blanks_split` is for the arbitrary flags, whose blanks are meant to split.
const char* Refused(std::string_view value, std::string_view refused, bool blanks_split) {
  for (const char& c : value) {
    auto u = static_cast<unsigned char>(c);
    if (blanks_split && (c == ' ' || c == '\t')) continue;
    if (IsControl(u) || c == ' ' || refused.find(c) != std::string_view::npos) return &c;
  }
  return nullptr;
}

platform::Status CheckList(std::string_view what, const std::vector<std::string>& values,
                           std::string_view refused, bool blanks_split) {
  for (const auto& v : values) {
    if (Refused(v, refused, blanks_split) != nullptr || !ValidUTF8(v) ||
        HasLoneSemicolon(v, blanks_split)) {
      return platform::Errorf(
          "engine option {} {} cannot be written to the engine's options file: it holds a "
          "line end, quote, blank, expansion character, lone \";\" or byte that is not UTF-8, "
          "which the file's reader would act on",
          what, platform::text::Quote(v));
    }
  }
  return platform::Ok();
}

}  // namespace

platform::Status CheckEngineValues(const engine::Options& opts, FileReader reader) {
  // systemd reads quotes, backslash escapes and $ expansions in ExecStart=;
  // a sourcing shell ends a single-quoted text at a quote, and the unquoted
  // $DOCKER_OPTS that reads it splits and expands file-name patterns.
  const std::string_view word_refused = reader == FileReader::kSystemd ? "\"'\\$" : "'*?[";
  const std::vector<std::string> driver = {opts.StorageDriver};
  TRY(CheckList("storage driver", driver, word_refused, false));
  TRY(CheckList("label", opts.Labels, word_refused, false));
  TRY(CheckList("insecure registry", opts.InsecureRegistry, word_refused, false));
  TRY(CheckList("registry mirror", opts.RegistryMirror, word_refused, false));
  TRY(CheckList("flag", opts.ArbitraryFlags, word_refused, true));
  // Environment entries are escaped whole, quotes and blanks included; a
  // line end (or another control character) cannot be carried, nor a byte
  // that is not UTF-8, nor a name that is not a variable's.
  for (const auto& e : opts.Env) {
    bool control = std::any_of(e.begin(), e.end(),
                               [](char c) { return IsControl(static_cast<unsigned char>(c)); });
    if (control || !ValidUTF8(e)) {
      return platform::Errorf(
          "engine environment entry {} cannot be written to the engine's options file: it "
          "holds a line end, another control character or a byte that is not UTF-8",
          platform::text::Quote(e));
    }
    size_t eq = e.find('=');
    if (eq == std::string::npos || !IsVariableName(std::string_view(e).substr(0, eq))) {
      return platform::Errorf(
          "engine environment entry {} cannot be written to the engine's options file: it is "
          "not NAME=value with a variable name",
          platform::text::Quote(e));
    }
  }
  return platform::Ok();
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
