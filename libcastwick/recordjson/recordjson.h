// JSON in both directions for the machine library's option records. A
// record's fields are listed once, with Boost.Describe; their names are the
// keys unless the record renames one with a static JSONKey(field) function.
//
// Reading is forgiving in the way that stored machine files need: a key
// matches its field exactly, else without regard to case; unknown keys are
// ignored, missing ones and null leave the field as it is. A value of the
// wrong type is an error that names the field. Nothing here throws.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/errors/error.h"

namespace castwick::recordjson {

using Json = nlohmann::ordered_json;

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

template <class T>
using Fields = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
constexpr std::string_view KeyOf(std::string_view field) {
  if constexpr (requires { T::JSONKey(field); }) {
    return T::JSONKey(field);
  } else {
    return field;
  }
}

template <class T>
Json Encode(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_arithmetic_v<T>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(e);
    return a;
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    Json o = Json::object();
    boost::mp11::mp_for_each<Fields<T>>(
        [&](auto f) { o[std::string(KeyOf<T>(f.name))] = Encode(v.*f.pointer); });
    return o;
  }
}

inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline platform::Error Mismatch(std::string_view field, std::string_view want, const Json& j) {
  return platform::Errorf("{}: want {}, got {}", field, want, j.type_name());
}

template <class T>
platform::Status Decode(const Json& j, T& out, std::string_view field) {
  if (j.is_null()) return platform::Ok();
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return Mismatch(field, "a string", j);
    out = j.template get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return Mismatch(field, "true or false", j);
    out = j.template get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return Mismatch(field, "a number", j);
    out = j.template get<T>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!j.is_number_integer()) return Mismatch(field, "an integer", j);
    bool fits =
        j.is_number_unsigned()
            ? j.template get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
            : j.template get<int64_t>() >= std::numeric_limits<T>::min() &&
                  j.template get<int64_t>() <= std::numeric_limits<T>::max();
    if (!fits) return platform::Errorf("{}: {} is out of range", field, j.dump());
    out = j.template get<T>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!j.is_array()) return Mismatch(field, "an array", j);
    std::vector<std::string> items;
    for (const auto& e : j) {
      if (!e.is_string()) return Mismatch(field, "an array of strings", e);
      items.push_back(e.template get<std::string>());
    }
    out = std::move(items);
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    if (!j.is_object()) return Mismatch(field.empty() ? "record" : field, "an object", j);
    // Iterators rather than items(): the static analyzer does not follow the
    // key of items()' structured binding and takes it for an unset pointer.
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& k = it.key();
      const auto& v = it.value();
      platform::Status status;
      bool found = false;
      auto visit = [&](auto f, bool exact) {
        std::string_view key = KeyOf<T>(f.name);
        if (found || !(exact ? k == key : EqualFold(k, key))) return;
        found = true;
        status = Decode(v, out.*f.pointer, f.name);
      };
      boost::mp11::mp_for_each<Fields<T>>([&](auto f) { visit(f, true); });
      boost::mp11::mp_for_each<Fields<T>>([&](auto f) { visit(f, false); });
      TRY(status);
    }
  }
  return platform::Ok();
}

// The record read from `j`, starting from its default values.
template <Record T>
platform::Result<T> DecodeRecord(const Json& j) {
  T out{};
  TRY(Decode(j, out, ""));
  return out;
}

}  // namespace castwick::recordjson
