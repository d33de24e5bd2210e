#include "libcastwick/provision/engine_values.h"

#include <vector>

#include "platform/shell/quote.h"
#include "platform/text/quote.h"

namespace castwick::provision {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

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
    if (Refused(v, refused, blanks_split) != nullptr) {
      return platform::Errorf(
          "engine option {} {} cannot be written to the engine's options file: it holds a "
          "line end, quote, blank or expansion character that the file's reader would act on",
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
  // Environment entries are escaped whole, quotes and blanks included; only
  // a line end (or another control character) cannot be carried.
  for (const auto& e : opts.Env) {
    for (char c : e) {
      if (IsControl(static_cast<unsigned char>(c))) {
        return platform::Errorf(
            "engine environment entry {} cannot be written to the engine's options file: it "
            "holds a line end or another control character",
            platform::text::Quote(e));
      }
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
