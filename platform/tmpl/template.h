// The "{{.Name}}" text templates of messages, manifests and scripts.
//
// The language: text with actions in double braces. {{.a.b}} prints a field
// of the data (a missing map key, or null, prints "<no value>"); {{f.x}} a
// field of what the function f gives; {{range .list}} ... {{else}} ...
// {{end}} and {{if PIPELINE}} ... {{else if ...}} ... {{end}} loop and
// branch; {{with}}, {{$x := ...}} variables, {{/* comments */}}, "{{-" and
// "-}}" trim the blanks beside them; pipelines pass a value on as the last
// argument of the next function: {{.x | default "y"}}. Built-in functions:
// and, or, not, len, index, slice, eq, ne, lt, le, gt, ge, print, printf,
// println, join, html, js, urlquery. Callers add their own.
//
// In HTML mode every printed value is escaped for HTML (& < > " ' and NUL);
// the template's own text is not.
//
// Data is JSON: objects are maps (ranged over in key order), arrays are
// lists. Parsing and executing never throw; both fail with an Error whose
// text names the template and the line.
//
// Any template, whatever it holds, ends within fixed bounds: its text is at
// most 1 MiB; one Execute takes at most a million steps, writes at most
// 16 MiB, and makes at most 32 MiB of values (what functions give, copies
// handed to the caller's functions, texts compared), each charged before it
// is made. Past a bound, or when memory runs out, Execute fails with an
// error. A caller's function is charged for what it returns after it
// returns, so it should make values in proportion to its arguments.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/error.h"

namespace platform::tmpl {

using Value = nlohmann::json;
using Func = std::function<Result<Value>(const std::vector<Value>& args)>;

struct Options {
  bool html = false;
  std::map<std::string, Func> funcs;
};

class Template {
 public:
  // Parses `text` as the template `name`.
  static Result<Template> Parse(std::string name, std::string_view text, Options options = {});

  const std::string& Name() const;
  // Fills the template from `data`.
  Result<std::string> Execute(const Value& data) const;

  struct Tree;

 private:
  explicit Template(std::shared_ptr<const Tree> tree);
  std::shared_ptr<const Tree> tree_;
};

}  // namespace platform::tmpl
