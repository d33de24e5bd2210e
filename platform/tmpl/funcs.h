// The functions that every template knows.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tmpl/budget.h"
#include "platform/tmpl/format.h"
#include "platform/tmpl/template.h"

namespace platform::tmpl {

// A fault of a built-in function; its text is the whole message
// ("error calling index: index out of range: 5").
struct CallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A built-in function. No result (std::nullopt) is "no value": what index
// gives for a key that a map lacks. Throws CallError, and TooMuch when what it
// would make (or read, where that costs more) passes what is left of `work`.
using Builtin = std::optional<Value> (*)(const Args& args, Budget& work);

// The built-in of this name, or null. "and" and "or" are not here: they
// evaluate their operands lazily, so the executor runs them itself.
Builtin FindBuiltin(const std::string& name);

// Whether a value counts as true in if, with, and, or and not: false, zero,
// null and empty texts, lists and maps do not.
bool Truth(const Value& v);

}  // namespace platform::tmpl
