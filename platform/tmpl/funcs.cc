/*
 * Implements the functions that templates call by name, from comparisons and indexing to printing
 * and escaping. Each has the same shape: it takes operands as pointers and a work budget, and
 * returns an optional value. FindBuiltin looks the name up in one table and gives back the
 * function to call. Operands that do not fit raise a CallError, while an empty result comes only
 * from `index`, for a key that a map lacks. Copies, compared texts and generated texts are charged
 * to the budget.
 */
#include "platform/tmpl/funcs.h"

#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "platform/tmpl/format.h"
#include "platform/tmpl/tree.h"

namespace platform::tmpl {
namespace {

// Functions with a fixed operand count call this first, since they then read args[0] and args[1]
// without further checks.
void Arity(std::string_view name, const Args& args, size_t want) {
  if (args.size() != want) {
    throw CallError(
        fmt::format("wrong number of args for {}: want {} got {}", name, want, args.size()));
  }
}

// Compares two numbers of any JSON kind exactly: -1, 0 or 1.
int CompareNumbers(const Value& a, const Value& b) {
  // One floating-point operand makes both compare as doubles, so 1 and 1.5 give -1 and 2 and 2.0
  // give 0.
  if (a.is_number_float() || b.is_number_float()) {
    double x = a.get<double>();
    double y = b.get<double>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // is_number_integer is also true for unsigned values, so the sign has to be worked out before a
  // common type is chosen. With -1 and 18446744073709551615, a cast to uint64_t would make both
  // the same; here only the first counts as negative and the result is -1.
  bool an = a.is_number_integer() && !a.is_number_unsigned() && a.get<int64_t>() < 0;
  bool bn = b.is_number_integer() && !b.is_number_unsigned() && b.get<int64_t>() < 0;
  if (an != bn) return an ? -1 : 1;
  if (an) {
    int64_t x = a.get<int64_t>();
    int64_t y = b.get<int64_t>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Neither number is negative here, so a signed 5 and an unsigned 5 convert without change, and
  // values above INT64_MAX keep their order.
  uint64_t x = a.get<uint64_t>();
  uint64_t y = b.get<uint64_t>();
  return x < y ? -1 : x > y ? 1 : 0;
}

// Signed, unsigned and floating-point numbers share one kind, which lets `eq 1 1.0` compare them.
// Lists and maps fall under kOther.
enum class Kind { kNil, kBool, kNumber, kString, kOther };

Kind KindOf(const Value& v) {
  if (v.is_null()) return Kind::kNil;
  if (v.is_boolean()) return Kind::kBool;
  if (v.is_number()) return Kind::kNumber;
  if (v.is_string()) return Kind::kString;
  return Kind::kOther;
}

// Null, which missing values become as operands, equals only null and may
// be compared with anything; lists and maps compare with nothing else.
bool Equal(std::string_view name, const Value& a, const Value& b, Budget& work) {
  Kind ka = KindOf(a);
  Kind kb = KindOf(b);
  // This has to come before the kind check, which would otherwise throw for null against a number
  // instead of answering false.
  if (ka == Kind::kNil || kb == Kind::kNil) return ka == kb;
  if (ka != kb) {
    throw CallError(fmt::format("error calling {}: incompatible types for comparison", name));
  }
  // Both kinds are equal from here on, so looking at `ka` is enough.
  switch (ka) {
    case Kind::kNumber:
      return CompareNumbers(a, b) == 0;
    case Kind::kOther:
      // Both ways out of this case throw: a list does not even compare with itself, and only the
      // message depends on whether the types differ.
      if (a.type() != b.type()) {
        throw CallError(fmt::format("error calling {}: non-comparable types {}: {}, {}: {}", name,
                                    FormatValue(a), TypeName(a), TypeName(b), FormatValue(b)));
      }
      throw CallError(fmt::format("error calling {}: non-comparable type {}: {}", name,
                                  FormatValue(b), TypeName(b)));
    case Kind::kString:
      // The shorter length bounds the bytes a comparison can look at: "abc" against "abcdef"
      // charges 3. The charge comes before the work it pays for.
      work.Charge(
          std::min(a.get_ref<const std::string&>().size(), b.get_ref<const std::string&>().size()));
      return a == b;
    default:
      return a == b;
  }
}

// -1, 0 or 1 for the ordered kinds: numbers and strings.
int Order(std::string_view name, const Value& a, const Value& b, Budget& work) {
  Kind ka = KindOf(a);
  Kind kb = KindOf(b);
  // Null, booleans, lists and maps are refused before the kinds are matched, so `lt` with null and
  // 1 reports an invalid type, while 1 and "a" report incompatible ones.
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
  work.Charge(std::min(x.size(), y.size()));
  // Texts are ordered byte by byte, not by numeric value or language: "10" comes before "9", and
  // "Z" before "a".
  return x < y ? -1 : x > y ? 1 : 0;
}

// Comparisons charge the bytes of texts they compare: a loop that compares
// long texts takes time that nothing else would count.
std::optional<Value> Eq(const Args& args, Budget& work) {
  if (args.size() < 2) throw CallError("error calling eq: missing argument for comparison");
  // The first operand is tested against each later one until one matches, so `eq 3 1 3` is true.
  // Operands after a match are not looked at: `eq 1 1 "x"` is true, but `eq 1 "x" 1` throws.
  for (size_t i = 1; i < args.size(); i++) {
    if (Equal("eq", *args[0], *args[i], work)) return Value(true);
  }
  return Value(false);
}

std::optional<Value> Ne(const Args& args, Budget& work) {
  Arity("ne", args, 2);
  return Value(!Equal("ne", *args[0], *args[1], work));
}

// The four ordered comparisons differ only in how they test the sign that Order returns.
std::optional<Value> Lt(const Args& args, Budget& work) {
  Arity("lt", args, 2);
  return Value(Order("lt", *args[0], *args[1], work) < 0);
}
std::optional<Value> Le(const Args& args, Budget& work) {
  Arity("le", args, 2);
  return Value(Order("le", *args[0], *args[1], work) <= 0);
}
std::optional<Value> Gt(const Args& args, Budget& work) {
  Arity("gt", args, 2);
  return Value(Order("gt", *args[0], *args[1], work) > 0);
}
std::optional<Value> Ge(const Args& args, Budget& work) {
  Arity("ge", args, 2);
  return Value(Order("ge", *args[0], *args[1], work) >= 0);
}

std::optional<Value> Not(const Args& args, Budget& /*work*/) {
  Arity("not", args, 1);
  return Value(!Truth((*args[0])));
}

std::optional<Value> Len(const Args& args, Budget& /*work*/) {
  Arity("len", args, 1);
  const Value& v = (*args[0]);
  // The length of a text is its count of bytes, so "é" in UTF-8 has length 2.
  if (v.is_string()) return Value(static_cast<int64_t>(v.get_ref<const std::string&>().size()));
  if (v.is_array() || v.is_object()) return Value(static_cast<int64_t>(v.size()));
  if (v.is_null()) throw CallError("error calling len: len of nil pointer");
  throw CallError(fmt::format("error calling len: len of type {}", TypeName(v)));
}

// An integer index, or a CallError naming the function.
int64_t IndexOf(std::string_view fn, const Value& v) {
  if (v.is_number_integer()) {
    // Larger unsigned values must be caught before the conversion below, which would turn
    // 9223372036854775808 into a negative number. Negative indexes are returned as they are, and
    // callers check them against their own bounds. A floating-point 1.0 is no integer here and is
    // refused.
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

std::optional<Value> Index(const Args& args, Budget& work) {
  if (args.empty()) throw CallError("wrong number of args for index: want at least 1 got 0");
  // `item` steps one level down for each index and points into the operand's own data, so nothing
  // is copied on the way. `index x 1 "k"` goes to element 1 of x and then to its key "k". Without
  // any index the operand itself is the result.
  const Value* item = args[0];
  for (size_t k = 1; k < args.size(); k++) {
    const Value& idx = (*args[k]);
    if (item->is_array()) {
      int64_t i = IndexOf("index", idx);
      // The sign is tested first, so the cast to unsigned only sees values from 0 up.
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
        // A key missing at the last step gives an empty result, which the caller can tell from a
        // stored null. With more indexes to follow there is nothing to step into, so it is an
        // error.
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
      // `byte` is local to this block, so `item` must not be pointed at it; it is returned at once
      // or, with indexes left over, refused.
      if (k + 1 == args.size()) return byte;
      throw CallError("error calling index: can't index item of type int");
    } else if (item->is_null()) {
      throw CallError("error calling index: index of untyped nil");
    } else {
      throw CallError(
          fmt::format("error calling index: can't index item of type {}", TypeName(*item)));
    }
  }
  // The return copies the whole subtree under `item`, so its weight is charged beforehand.
  work.Charge(Weight(*item, work.Left()));
  return *item;
}

std::optional<Value> Slice(const Args& args, Budget& work) {
  if (args.empty()) throw CallError("wrong number of args for slice: want at least 1 got 0");
  const Value& item = (*args[0]);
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
  // Start, end and limit; operands left out keep these defaults, so `slice x 1` runs from 1 to the
  // end. The third bounds the second and does not change which elements are returned.
  size_t idx[3] = {0, len, len};
  for (size_t k = 1; k < args.size(); k++) {
    int64_t i = IndexOf("slice", (*args[k]));
    // An index equal to the length is allowed, unlike in `index`: `slice "abc" 3` gives an empty
    // text.
    if (i < 0 || static_cast<uint64_t>(i) > len) {
      throw CallError(fmt::format("error calling slice: index out of range: {}", i));
    }
    idx[k - 1] = static_cast<size_t>(i);
  }
  if (idx[0] > idx[1] || (args.size() == 4 && idx[1] > idx[2])) {
    throw CallError(
        fmt::format("error calling slice: invalid slice index: {} > {}", idx[0], idx[1]));
  }
  if (item.is_string()) {
    // Positions in a text are bytes: `slice "hello" 1 3` charges 2 and returns "el".
    work.Charge(idx[1] - idx[0]);
    return Value(item.get_ref<const std::string&>().substr(idx[0], idx[1] - idx[0]));
  }
  Value out = Value::array();
  for (size_t i = idx[0]; i < idx[1]; i++) {
    // Each element is charged just before it is copied, against what the earlier ones have left of
    // the budget.
    work.Charge(Weight(item[i], work.Left()));
    out.push_back(item[i]);
  }
  return out;
}

// A text made by `fill`, every byte of it charged to `work` as it is made.
template <class Fill>
Value Made(Budget& work, Escape escape, Fill fill) {
  // `out` writes into `s`, so `s` is declared first and moved into the result only when `fill` has
  // finished.
  std::string s;
  Text out(s, work, escape);
  fill(out);
  return Value(std::move(s));
}

std::optional<Value> Print(const Args& args, Budget& work) {
  return Made(work, Escape::kNone, [&](Text& out) { Sprint(out, args); });
}
std::optional<Value> Println(const Args& args, Budget& work) {
  return Made(work, Escape::kNone, [&](Text& out) { Sprintln(out, args); });
}

std::optional<Value> Printf(const Args& args, Budget& work) {
  if (args.empty()) throw CallError("wrong number of args for printf: want at least 1 got 0");
  if (!args[0]->is_string()) {
    throw CallError(
        fmt::format("wrong type for value; expected string; got {}", TypeName(*args[0])));
  }
  const auto& format = args[0]->get_ref<const std::string&>();
  // Reading the format takes time whether or not it makes anything.
  work.Charge(format.size());
  // The format is dropped from the operands, so indexes in it count from the one after: `printf
  // "%[1]d" 7` prints 7.
  Args rest(args.begin() + 1, args.end());
  return Made(work, Escape::kNone, [&](Text& out) { Sprintf(out, format, rest); });
}

// join SEPARATOR LIST, so that a pipeline can feed the list: {{.l | join ","}}.
std::optional<Value> Join(const Args& args, Budget& work) {
  Arity("join", args, 2);
  if (!args[0]->is_string()) {
    throw CallError(fmt::format("error calling join: separator has type {}; should be string",
                                TypeName(*args[0])));
  }
  const Value& list = *args[1];
  // A null list joins to an empty text, while a null inside a list prints as "<nil>": `join ","`
  // over [1, null] makes "1,<nil>".
  if (list.is_null()) return Value("");
  if (!list.is_array()) {
    throw CallError(fmt::format("error calling join: can't join item of type {}", TypeName(list)));
  }
  return Made(work, Escape::kNone, [&](Text& out) {
    for (size_t i = 0; i < list.size(); i++) {
      if (i > 0) out.Append(args[0]->get_ref<const std::string&>());
      FormatValue(out, list[i]);
    }
  });
}

// html, js and urlquery: one text as it is, else the operands as print would
// show them, a null one (a missing value's form here) as an action shows it.
Value Escaped(const Args& args, Budget& work, Escape escape) {
  return Made(work, escape, [&](Text& out) {
    if (args.size() == 1 && args[0]->is_string()) {
      out.Append(args[0]->get_ref<const std::string&>());
      return;
    }
    // Sprint would show null as "<nil>", so a text takes its place. Being a string, it also gets
    // no blanks beside it: 1, null, 2 become "1<no value>2" before escaping. The value is never
    // freed, so pointers to it stay valid.
    static const auto* no_value = new Value("<no value>");
    // This copies the pointers only; the loop redirects entries of the copy and leaves the
    // caller's operands as they were.
    Args shown = args;
    for (const Value*& a : shown) {
      if (a->is_null()) a = no_value;
    }
    Sprint(out, shown);
  });
}

std::optional<Value> Html(const Args& args, Budget& work) {
  return Escaped(args, work, Escape::kHTML);
}
std::optional<Value> Js(const Args& args, Budget& work) { return Escaped(args, work, Escape::kJS); }
std::optional<Value> UrlQuery(const Args& args, Budget& work) {
  return Escaped(args, work, Escape::kURLQuery);
}

// The table is built on first use and never destroyed, so it can still be read while the program
// shuts down. An entry here is all that FindBuiltin and IsBuiltin need to know a function.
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

// Returns null for an unknown name, and also for "and" and "or", which have no entry in the table.
Builtin FindBuiltin(const std::string& name) {
  const auto& t = Builtins();
  auto it = t.find(name);
  return it == t.end() ? nullptr : it->second;
}

// "and" and "or" are named here by hand, so a true answer does not promise that FindBuiltin
// returns a function.
bool IsBuiltin(const std::string& name) {
  return name == "and" || name == "or" || FindBuiltin(name) != nullptr;
}

// Null, false, zero and anything empty count as false. Contents are not examined: the text "0" and
// a list holding one null are both true.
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

}  // namespace platform::tmpl
