// The functions that every template knows, and the escapers behind html, js,
// urlquery and the HTML mode.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tmpl/template.h"

namespace platform::tmpl {

// A fault of a built-in function; its text is the whole message
// ("error calling index: index out of range: 5").
struct CallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A built-in function. No result (std::nullopt) is "no value": what index
// gives for a key that a map lacks. Throws CallError.
using Builtin = std::optional<Value> (*)(const std::vector<Value>& args);

// The built-in of this name, or null. "and" and "or" are not here: they
// evaluate their operands lazily, so the executor runs them itself.
Builtin FindBuiltin(const std::string& name);

// Whether a value counts as true in if, with, and, or and not: false, zero,
// null and empty texts, lists and maps do not.
bool Truth(const Value& v);

// & < > " ' and NUL as &amp; &lt; &gt; &#34; &#39; and U+FFFD.
std::string HTMLEscape(std::string_view s);
// Backslash escapes safe inside JavaScript strings and HTML script blocks.
std::string JSEscape(std::string_view s);
// The form-encoding of a URL query value (blank as '+').
std::string URLQueryEscape(std::string_view s);

}  // namespace platform::tmpl
