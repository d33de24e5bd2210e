// Translation, styling and the filling of placeholders.

#include "pkg/lindmoor/out/out.h"
#include "pkg/lindmoor/out/state.h"
#include "pkg/lindmoor/translate/translate.h"
#include "platform/html/unescape.h"
#include "platform/text/quote.h"
#include "platform/text/trim.h"

namespace lindmoor::out {
namespace log = platform::log;
namespace {

using platform::tmpl::Value;

// The output of a filled template has its character references decoded, so
// that texts may spell characters as "&#39;". Values are data, not text of
// ours: their '&' are written as references first, so that they come out
// byte for byte as they went in.
Value Protect(const Value& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.find('&') == std::string::npos) return v;
    std::string out;
    for (char c : s) {
      if (c == '&') {
        out += "&amp;";
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const Value& e : v) out.push_back(Protect(e));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (const auto& [k, e] : v.items()) out[Protect(k).get<std::string>()] = Protect(e);
    return out;
  }
  return v;
}

std::string ApplyTmpl(std::string_view text, const std::vector<V>& a, Where where) {
  if (a.empty()) {
    log::Write(log::Severity::kWarning,
               fmt::format("no arguments passed for {} - returning raw string",
                           platform::text::Quote(text)),
               where);
    return std::string(text);
  }
  auto t = platform::tmpl::Template::Parse(std::string(text), text);
  if (!t) {
    log::Write(log::Severity::kError,
               fmt::format("unable to parse {}: {} - returning raw string.",
                           platform::text::Quote(text), t.error()),
               where);
    return std::string(text);
  }
  Value data = Value::object();
  for (const auto& [k, v] : a.front()) data[Protect(k).get<std::string>()] = Protect(v);
  auto r = t->Execute(data);
  if (!r) {
    log::Write(log::Severity::kError,
               fmt::format("unable to execute {}: {} - returning raw string.", text, r.error()),
               where);
    return std::string(text);
  }
  return platform::html::Unescape(*r);
}

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

}  // namespace

StyledText ApplyStyle(style::Enum st, bool color, std::string_view text) {
  StyledText out;
  out.text = translate::T(text);
  const style::Options* o = style::Config(st);
  if (o != nullptr) {
    out.spins = o->ShouldSpin;
    out.hide = o->HideAfterSpin;
  }
  if (!out.spins) out.text += "\n";
  if (o != nullptr && !JSON()) {
    std::string_view prefix = color ? o->Prefix : style::LowPrefix(*o);
    out.text.insert(0, prefix);
  }
  return out;
}

StyledText Stylized(style::Enum st, bool color, std::string_view text, const std::vector<V>& a,
                    Where where) {
  StyledText s = ApplyStyle(st, color, text);
  s.text = Fmt(s.text, a, where);
  return s;
}

std::string Fmt(std::string_view text, const std::vector<V>& a, Where where) {
  std::string t = translate::T(text);
  if (a.empty()) return t;
  return ApplyTmpl(t, a, where);
}

std::string Sprintf(style::Enum st, std::string_view text, const std::vector<V>& a, Where where) {
  return Stylized(st, UseColor(), text, a, where).text;
}

std::string indentMultiLine(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string out = "\n";
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    out += "\n";
    out += style::Indented;
    out += Trim(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace lindmoor::out
