/*
 * Parses options of the form "component.key=value" into an ordered list and answers lookups on it.
 * Set and Exists share SplitOption, so both accept the same texts, except that Set first refuses a
 * stray closing quote. Duplicates are kept in the list: both Get forms return the first match,
 * while AsMap lets the last one win.
 */
#include "pkg/lindmoor/config/extra_option.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/text/quote.h"

namespace lindmoor::config {
namespace {

// Each of these quotes takes three bytes in UTF-8, so they are compared as strings and not as
// single characters.
constexpr std::string_view kLeftQuote = "\u201c";
constexpr std::string_view kRightQuote = "\u201d";

bool HasQuoteAtStart(std::string_view s) {
  return s.starts_with(kLeftQuote) || s.starts_with(kRightQuote);
}
bool HasQuoteAtEnd(std::string_view s) {
  return s.ends_with(kLeftQuote) || s.ends_with(kRightQuote);
}

// Views into the text given to SplitOption, valid only as long as that text; Set copies them into
// strings before it stores them.
struct Split {
  std::string_view component, key, value;
};

// Splits "component.key=value"; the error is the text that Set returns.
platform::Result<Split> SplitOption(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    return platform::Errorf("invalid value: must contain at least one period: {}",
                            platform::text::Quote(text));
  }
  // The equal sign is sought only after the dot: "a=b.c" leaves "c", which has none, and is
  // refused. A dot at the very end leaves an empty rest, refused the same way.
  std::string_view rest = text.substr(dot + 1);
  size_t eq = rest.find('=');
  if (eq == std::string_view::npos) {
    return platform::Errorf("invalid value: must contain one equal sign: {}",
                            platform::text::Quote(text));
  }
  // Any part may be empty; ".=" gives three empty ones.
  return Split{text.substr(0, dot), rest.substr(0, eq), rest.substr(eq + 1)};
}

}  // namespace

std::string ExtraOption::String() const { return fmt::format("{}.{}={}", Component, Key, Value); }

const std::map<std::string, std::string>* ComponentExtraOptionMap::Get(
    std::string_view component) const {
  // The map's default comparison takes only its own key type, hence the copy into a string.
  auto it = find(std::string(component));
  return it == end() ? nullptr : &it->second;
}

platform::Status ExtraOptionSlice::Set(std::string_view text) {
  // A text with quotes at both ends passes, and the quotes stay in the component and the value.
  if (!HasQuoteAtStart(text) && HasQuoteAtEnd(text)) {
    return platform::Errorf("invalid value: extra-config cannot contain end quotation: {}",
                            platform::text::Quote(text));
  }
  TRY(Split s, SplitOption(text));
  push_back(ExtraOption{std::string(s.component), std::string(s.key), std::string(s.value)});
  return platform::Ok();
}

std::string ExtraOptionSlice::String() const {
  std::string out;
  for (const ExtraOption& o : *this) {
    // An option's text holds at least ".=", so `out` is empty only before the first one.
    if (!out.empty()) out += ' ';
    out += o.String();
  }
  return out;
}

bool ExtraOptionSlice::Exists(std::string_view text) const {
  auto s = SplitOption(text);
  if (!s) {
    platform::log::Error("{}", s.error());
    return false;
  }
  return std::any_of(begin(), end(), [&](const ExtraOption& o) {
    return o.Component == s->component && o.Key == s->key;
  });
}

std::string ExtraOptionSlice::Get(std::string_view key) const {
  for (const ExtraOption& o : *this) {
    if (o.Key == key) return o.Value;
  }
  // An option with an empty value gives the same result as no option.
  return "";
}

std::string ExtraOptionSlice::Get(std::string_view key,
                                  const std::vector<std::string>& components) const {
  // The order of the list decides, not that of `components`.
  for (const ExtraOption& o : *this) {
    if (o.Key == key &&
        std::find(components.begin(), components.end(), o.Component) != components.end()) {
      return o.Value;
    }
  }
  return "";
}

ComponentExtraOptionMap ExtraOptionSlice::AsMap() const {
  ComponentExtraOptionMap m;
  // Assignment overwrites: after kubelet.v=1 and kubelet.v=3 the map holds "3", though Get("v")
  // returns "1".
  for (const ExtraOption& o : *this) m[o.Component][o.Key] = o.Value;
  return m;
}

}  // namespace lindmoor::config
