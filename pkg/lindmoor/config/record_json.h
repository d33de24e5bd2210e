// JSON in both directions for the described profile records. The field list
// of each record (Boost.Describe) gives the keys and their order; reading
// matches keys to fields as the profile files have always been read: an exact
// match first, else one without regard to case; unknown keys are ignored,
// missing ones leave their fields as they are, and null empties a list, map
// or optional record. A value of the wrong type or out of the field's range
// is an error that names the field.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/lindmoor/config/cluster_config.h"
#include "platform/errors/error.h"

namespace lindmoor::config::record_json {

using Json = nlohmann::ordered_json;

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;
template <class T>
concept Map = requires { typename T::mapped_type; };
template <class T>
concept List = !std::is_same_v<T, std::string> && !Map<T> && requires(T t) {
  typename T::value_type;
  t.push_back(std::declval<typename T::value_type>());
};
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
using Fields = boost::describe::describe_members<T, boost::describe::mod_public |
                                                        boost::describe::mod_inherited>;

template <class T>
Json Encode(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_same_v<T, int64_t> || std::is_same_v<T, uint16_t>) {
    return v;
  } else if constexpr (std::is_same_v<T, Duration>) {
    return v.count();
  } else if constexpr (std::is_same_v<T, IPAddress>) {
    return v.String();
  } else if constexpr (kIsOptional<T>) {
    return v ? Encode(*v) : Json(nullptr);
  } else if constexpr (Map<T>) {
    Json o = Json::object();
    for (const auto& [k, e] : v) o[k] = Encode(e);
    return o;
  } else if constexpr (List<T>) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(Encode(e));
    return a;
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    Json o = Json::object();
    boost::mp11::mp_for_each<Fields<T>>([&](auto f) { o[f.name] = Encode(v.*f.pointer); });
    return o;
  }
}

bool EqualFold(std::string_view a, std::string_view b);

inline platform::Error Mismatch(const std::string& path, std::string_view want, const Json& j) {
  return platform::Errorf("{}: want {}, got {}", path.empty() ? "profile" : path, want,
                          j.type_name());
}

// An integer within [lo, hi]; JSON numbers with a fraction or an exponent
// are not integers.
inline platform::Result<int64_t> Integer(const Json& j, const std::string& path, int64_t lo,
                                         int64_t hi) {
  if (!j.is_number_integer()) return Mismatch(path, "an integer", j);
  bool fits = j.is_number_unsigned() ? j.get<uint64_t>() <= static_cast<uint64_t>(hi)
                                     : j.get<int64_t>() >= lo && j.get<int64_t>() <= hi;
  if (!fits) return platform::Errorf("{}: {} is out of range", path, j.dump());
  return j.is_number_unsigned() ? static_cast<int64_t>(j.get<uint64_t>()) : j.get<int64_t>();
}

// `path` names the value for error texts ("Nodes[1].Port"); it is extended
// on the way down and restored on the way up.
template <class T>
platform::Status Decode(const Json& j, T& out, std::string& path) {
  if constexpr (kIsOptional<T>) {
    if (j.is_null()) {
      out.reset();
      return platform::Ok();
    }
    typename T::value_type v{};
    TRY(Decode(j, v, path));
    out = std::move(v);
    return platform::Ok();
  } else {
    if (j.is_null()) return platform::Ok();
    if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return Mismatch(path, "a string", j);
      out = j.template get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return Mismatch(path, "true or false", j);
      out = j.template get<bool>();
    } else if constexpr (std::is_same_v<T, int64_t>) {
      TRY(out, Integer(j, path, std::numeric_limits<int64_t>::min(),
                       std::numeric_limits<int64_t>::max()));
    } else if constexpr (std::is_same_v<T, uint16_t>) {
      TRY(int64_t v, Integer(j, path, 0, std::numeric_limits<uint16_t>::max()));
      out = static_cast<uint16_t>(v);
    } else if constexpr (std::is_same_v<T, Duration>) {
      TRY(int64_t v, Integer(j, path, std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max()));
      out = Duration(v);
    } else if constexpr (std::is_same_v<T, IPAddress>) {
      if (!j.is_string()) return Mismatch(path, "an IP address", j);
      auto ip = IPAddress::Parse(j.template get_ref<const std::string&>());
      if (!ip) return platform::Error::Wrap(path, ip.error());
      out = std::move(*ip);
    } else if constexpr (Map<T>) {
      if (!j.is_object()) return Mismatch(path, "an object", j);
      out.clear();
      const size_t at = path.size();
      for (const auto& [k, v] : j.items()) {
        path += fmt::format("[{}]", k);
        typename T::mapped_type e{};
        TRY(Decode(v, e, path));
        out.insert_or_assign(k, std::move(e));
        path.resize(at);
      }
    } else if constexpr (List<T>) {
      if (!j.is_array()) return Mismatch(path, "an array", j);
      out.clear();
      const size_t at = path.size();
      for (size_t i = 0; i < j.size(); ++i) {
        path += fmt::format("[{}]", i);
        typename T::value_type e{};
        TRY(Decode(j[i], e, path));
        out.push_back(std::move(e));
        path.resize(at);
      }
    } else {
      static_assert(Record<T>, "no JSON form for this type");
      if (!j.is_object()) return Mismatch(path, "an object", j);
      const size_t at = path.size();
      for (const auto& [k, v] : j.items()) {
        platform::Status status;
        bool found = false;
        auto visit = [&](auto f, bool exact) {
          if (found || !(exact ? k == f.name : EqualFold(k, f.name))) return;
          found = true;
          path += (at == 0 ? "" : ".");
          path += f.name;
          status = Decode(v, out.*f.pointer, path);
          path.resize(at);
        };
        boost::mp11::mp_for_each<Fields<T>>([&](auto f) { visit(f, true); });
        boost::mp11::mp_for_each<Fields<T>>([&](auto f) { visit(f, false); });
        TRY(status);
      }
    }
    return platform::Ok();
  }
}

}  // namespace lindmoor::config::record_json
