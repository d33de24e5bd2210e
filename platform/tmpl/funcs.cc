#include "platform/tmpl/funcs.h"

#include <cctype>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "platform/tmpl/format.h"
#include "platform/tmpl/tree.h"

namespace platform::tmpl {
namespace {

void Arity(std::string_view name, const std::vector<Value>& args, size_t want) {
  if (args.size() != want) {
    throw CallError(
        fmt::format("wrong number of args for {}: want {} got {}", name, want, args.size()));
  }
}

// Compares two numbers of any JSON kind exactly: -1, 0 or 1.
int CompareNumbers(const Value& a, const Value& b) {
  if (a.is_number_float() || b.is_number_float()) {
    double x = a.get<double>();
    double y = b.get<double>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  bool an = a.is_number_integer() && !a.is_number_unsigned() && a.get<int64_t>() < 0;
  bool bn = b.is_number_integer() && !b.is_number_unsigned() && b.get<int64_t>() < 0;
  if (an != bn) return an ? -1 : 1;
  if (an) {
    int64_t x = a.get<int64_t>();
    int64_t y = b.get<int64_t>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  uint64_t x = a.get<uint64_t>();
  uint64_t y = b.get<uint64_t>();
  return x < y ? -1 : x > y ? 1 : 0;
}

enum class Kind { kNil, kBool, kNumber, kString, kOther };

Kind KindOf(const Value& v) {
  if (v.is_null()) return Kind::kNil;
  if (v.is_boolean()) return Kind::kBool;
  if (v.is_number()) return Kind::kNumber;
  if (v.is_string()) return Kind::kString;
  return Kind::kOther;
}

bool Equal(const Value& a, const Value& b) {
  Kind ka = KindOf(a);
  Kind kb = KindOf(b);
  if (ka == Kind::kOther || kb == Kind::kOther) {
    const Value& bad = ka == Kind::kOther ? a : b;
    throw CallError(fmt::format("error calling eq: non-comparable type {}: {}", FormatValue(bad),
                                TypeName(bad)));
  }
  if (ka == Kind::kNil || kb == Kind::kNil) return ka == kb;
  if (ka != kb) throw CallError("error calling eq: incompatible types for comparison");
  if (ka == Kind::kNumber) return CompareNumbers(a, b) == 0;
  return a == b;
}

// -1, 0 or 1 for the ordered kinds: numbers and strings.
int Order(std::string_view name, const Value& a, const Value& b) {
  Kind ka = KindOf(a);
  Kind kb = KindOf(b);
  if ((ka != Kind::kNumber && ka != Kind::kString) ||
      (kb != Kind::kNumber && kb != Kind::kString)) {
    throw CallError(fmt::format("error calling {}: invalid type for comparison", name));
  }
  if (ka != kb) {
    throw CallError(fmt::format("error calling {}: incompatible types for comparison", name));
  }
  if (ka == Kind::kNumber) return CompareNumbers(a, b);
  const auto& x = a.get_ref<const std::string&>();
  const auto& y = b.get_ref<const std::string&>();
  return x < y ? -1 : x > y ? 1 : 0;
}

std::optional<Value> Eq(const std::vector<Value>& args) {
  if (args.size() < 2) throw CallError("error calling eq: missing argument for comparison");
  for (size_t i = 1; i < args.size(); i++) {
    if (Equal(args[0], args[i])) return Value(true);
  }
  return Value(false);
}

std::optional<Value> Ne(const std::vector<Value>& args) {
  Arity("ne", args, 2);
  return Value(!Equal(args[0], args[1]));
}

std::optional<Value> Lt(const std::vector<Value>& args) {
  Arity("lt", args, 2);
  return Value(Order("lt", args[0], args[1]) < 0);
}
std::optional<Value> Le(const std::vector<Value>& args) {
  Arity("le", args, 2);
  return Value(Order("le", args[0], args[1]) <= 0);
}
std::optional<Value> Gt(const std::vector<Value>& args) {
  Arity("gt", args, 2);
  return Value(Order("gt", args[0], args[1]) > 0);
}
std::optional<Value> Ge(const std::vector<Value>& args) {
  Arity("ge", args, 2);
  return Value(Order("ge", args[0], args[1]) >= 0);
}

std::optional<Value> Not(const std::vector<Value>& args) {
  Arity("not", args, 1);
  return Value(!Truth(args[0]));
}

std::optional<Value> Len(const std::vector<Value>& args) {
  Arity("len", args, 1);
  const Value& v = args[0];
  if (v.is_string()) return Value(static_cast<int64_t>(v.get_ref<const std::string&>().size()));
  if (v.is_array() || v.is_object()) return Value(static_cast<int64_t>(v.size()));
  if (v.is_null()) throw CallError("error calling len: len of nil pointer");
  throw CallError(fmt::format("error calling len: len of type {}", TypeName(v)));
}

// An integer index, or a CallError naming the function.
int64_t IndexOf(std::string_view fn, const Value& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      throw CallError(fmt::format("error calling {}: index out of range: {}", fn, FormatValue(v)));
    }
    return v.get<int64_t>();
  }
  if (v.is_null())
    throw CallError(fmt::format("error calling {}: cannot index slice/array with nil", fn));
  throw CallError(
      fmt::format("error calling {}: cannot index slice/array with type {}", fn, TypeName(v)));
}

std::optional<Value> Index(const std::vector<Value>& args) {
  if (args.empty()) throw CallError("wrong number of args for index: want at least 1 got 0");
  const Value* item = &args[0];
  for (size_t k = 1; k < args.size(); k++) {
    const Value& idx = args[k];
    if (item->is_array()) {
      int64_t i = IndexOf("index", idx);
      if (i < 0 || static_cast<uint64_t>(i) >= item->size()) {
        throw CallError(fmt::format("error calling index: index out of range: {}", i));
      }
      item = &(*item)[static_cast<size_t>(i)];
    } else if (item->is_object()) {
      if (!idx.is_string()) {
        throw CallError(
            fmt::format("error calling index: value has type {}; should be string", TypeName(idx)));
      }
      auto it = item->find(idx.get_ref<const std::string&>());
      if (it == item->end()) {
        if (k + 1 == args.size()) return std::nullopt;
        throw CallError("error calling index: index of nil pointer");
      }
      item = &*it;
    } else if (item->is_string()) {
      const auto& s = item->get_ref<const std::string&>();
      int64_t i = IndexOf("index", idx);
      if (i < 0 || static_cast<uint64_t>(i) >= s.size()) {
        throw CallError(fmt::format("error calling index: index out of range: {}", i));
      }
      // Indexing a text gives a byte, as a number.
      Value byte = static_cast<int64_t>(static_cast<unsigned char>(s[static_cast<size_t>(i)]));
      if (k + 1 == args.size()) return byte;
      throw CallError("error calling index: can't index item of type int");
    } else if (item->is_null()) {
      throw CallError("error calling index: index of untyped nil");
    } else {
      throw CallError(
          fmt::format("error calling index: can't index item of type {}", TypeName(*item)));
    }
  }
  return *item;
}

std::optional<Value> Slice(const std::vector<Value>& args) {
  if (args.empty()) throw CallError("wrong number of args for slice: want at least 1 got 0");
  const Value& item = args[0];
  if (args.size() > 4) throw CallError("error calling slice: too many slice indexes: 4");
  size_t len = 0;
  if (item.is_string()) {
    len = item.get_ref<const std::string&>().size();
    if (args.size() > 3) throw CallError("error calling slice: cannot 3-index slice a string");
  } else if (item.is_array()) {
    len = item.size();
  } else if (item.is_null()) {
    throw CallError("error calling slice: slice of untyped nil");
  } else {
    throw CallError(
        fmt::format("error calling slice: can't slice item of type {}", TypeName(item)));
  }
  size_t idx[3] = {0, len, len};
  for (size_t k = 1; k < args.size(); k++) {
    int64_t i = IndexOf("slice", args[k]);
    if (i < 0 || static_cast<uint64_t>(i) > len) {
      throw CallError(fmt::format("error calling slice: index out of range: {}", i));
    }
    idx[k - 1] = static_cast<size_t>(i);
  }
  if (idx[0] > idx[1] || (args.size() == 4 && idx[1] > idx[2])) {
    throw CallError(
        fmt::format("error calling slice: invalid slice index: {} > {}", idx[0], idx[1]));
  }
  if (item.is_string())
    return Value(item.get_ref<const std::string&>().substr(idx[0], idx[1] - idx[0]));
  Value out = Value::array();
  for (size_t i = idx[0]; i < idx[1]; i++) out.push_back(item[i]);
  return out;
}

std::optional<Value> Print(const std::vector<Value>& args) { return Value(Sprint(args)); }
std::optional<Value> Println(const std::vector<Value>& args) { return Value(Sprintln(args)); }

std::optional<Value> Printf(const std::vector<Value>& args) {
  if (args.empty()) throw CallError("wrong number of args for printf: want at least 1 got 0");
  if (!args[0].is_string()) {
    throw CallError(
        fmt::format("wrong type for value; expected string; got {}", TypeName(args[0])));
  }
  std::vector<Value> rest(args.begin() + 1, args.end());
  return Value(Sprintf(args[0].get_ref<const std::string&>(), rest));
}

// join SEPARATOR LIST, so that a pipeline can feed the list: {{.l | join ","}}.
std::optional<Value> Join(const std::vector<Value>& args) {
  Arity("join", args, 2);
  if (!args[0].is_string()) {
    throw CallError(fmt::format("error calling join: separator has type {}; should be string",
                                TypeName(args[0])));
  }
  const Value& list = args[1];
  if (list.is_null()) return Value("");
  if (!list.is_array()) {
    throw CallError(fmt::format("error calling join: can't join item of type {}", TypeName(list)));
  }
  std::string out;
  for (size_t i = 0; i < list.size(); i++) {
    if (i > 0) out += args[0].get_ref<const std::string&>();
    out += FormatValue(list[i]);
  }
  return Value(std::move(out));
}

// The text of the operands of html, js and urlquery: one text as it is, else
// as print would show them.
std::string EvalArgs(const std::vector<Value>& args) {
  if (args.size() == 1 && args[0].is_string()) return args[0].get<std::string>();
  return Sprint(args);
}

std::optional<Value> Html(const std::vector<Value>& args) {
  return Value(HTMLEscape(EvalArgs(args)));
}
std::optional<Value> Js(const std::vector<Value>& args) { return Value(JSEscape(EvalArgs(args))); }
std::optional<Value> UrlQuery(const std::vector<Value>& args) {
  return Value(URLQueryEscape(EvalArgs(args)));
}

const std::map<std::string, Builtin, std::less<>>& Builtins() {
  static const auto* table = new std::map<std::string, Builtin, std::less<>>{
      {"eq", Eq},
      {"ne", Ne},
      {"lt", Lt},
      {"le", Le},
      {"gt", Gt},
      {"ge", Ge},
      {"not", Not},
      {"len", Len},
      {"index", Index},
      {"slice", Slice},
      {"print", Print},
      {"println", Println},
      {"printf", Printf},
      {"join", Join},
      {"html", Html},
      {"js", Js},
      {"urlquery", UrlQuery},
  };
  return *table;
}

}  // namespace

Builtin FindBuiltin(const std::string& name) {
  const auto& t = Builtins();
  auto it = t.find(name);
  return it == t.end() ? nullptr : it->second;
}

bool IsBuiltin(const std::string& name) {
  return name == "and" || name == "or" || FindBuiltin(name) != nullptr;
}

bool Truth(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return false;
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return v.get<uint64_t>() != 0;
    case Value::value_t::number_float:
      return v.get<double>() != 0;
    case Value::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
    case Value::value_t::binary:
      return !v.empty();
  }
  return false;
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        out += "\uFFFD";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string JSEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\u{:04X}", u);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string URLQueryEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

}  // namespace platform::tmpl
