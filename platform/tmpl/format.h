// How templates show values: the printing of an action's result and the
// print, println and printf functions, with the printf verbs, flags and
// fault markers that template authors know from the template language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/tmpl/budget.h"
#include "platform/tmpl/template.h"

namespace platform::tmpl {

// The operands of a function, as the executor hands them over: pointers into
// the data and into values made on the way, none of them copied.
using Args = std::vector<const Value*>;

// The value as "%v" shows it: strings as they are, integers plainly, floating
// point in the shortest form that reads back ("1.5", "1e+06"), true/false,
// "<nil>" for null, lists as "[a b]" and objects as "map[k:v]" in key order.
// The first form is for messages; the second charges what it makes.
std::string FormatValue(const Value& v);
void FormatValue(Text& out, const Value& v);

// The type of a value in messages: "int", "float64", "string", "bool",
// "[]interface {}", "map[string]interface {}" or "<nil>".
std::string TypeName(const Value& v);

// Each of these appends to `out`, and so throws TooMuch when the text would
// pass the budget behind it.
// Operands one after another, a blank between two when neither is a string.
void Sprint(Text& out, const Args& args);
// Operands with a blank between each two, and a line end.
void Sprintln(Text& out, const Args& args);
// The operands formatted by `format`'s verbs (%v %s %d %q %x %X %o %b %c %U
// %t %e %f %g %T %%, flags, width, precision and [n] indexes). Faults show in
// the text, marked: "%!d(string=x)", "%!s(MISSING)", "%!(EXTRA ...)".
void Sprintf(Text& out, std::string_view format, const Args& args);

}  // namespace platform::tmpl
