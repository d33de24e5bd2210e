// Printing of the profile records with their field names, "{Name:p
// KeepContext:false ...}", from the same field lists as their JSON form:
// lists print as "[a b]", maps as "map[k:v]", an absent record as "<nil>" and
// durations in their usual text form ("6m0s").
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <fmt/format.h>

#include "pkg/lindmoor/config/cluster_config.h"
#include "pkg/lindmoor/config/record_json.h"
#include "platform/text/duration.h"

namespace lindmoor::config::record_format {

template <class T>
void Append(std::string& out, const T& v) {
  using record_json::kIsOptional;
  if constexpr (std::is_same_v<T, std::string>) {
    out += v;
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint16_t>) {
    out += fmt::format("{}", v);
  } else if constexpr (std::is_same_v<T, Duration>) {
    out += platform::text::FormatDuration(v);
  } else if constexpr (std::is_same_v<T, IPAddress>) {
    out += v.String();
  } else if constexpr (kIsOptional<T>) {
    if (v) {
      Append(out, *v);
    } else if constexpr (record_json::Record<typename T::value_type>) {
      out += "<nil>";
    } else {
      // An absent list or map prints as an empty one.
      Append(out, typename T::value_type{});
    }
  } else if constexpr (record_json::Map<T>) {
    out += "map[";
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ' ';
      first = false;
      out += k;
      out += ':';
      Append(out, e);
    }
    out += ']';
  } else if constexpr (record_json::List<T>) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ' ';
      Append(out, v[i]);
    }
    out += ']';
  } else {
    static_assert(record_json::Record<T>, "no printed form for this type");
    out += '{';
    bool first = true;
    boost::mp11::mp_for_each<record_json::Fields<T>>([&](auto f) {
      if (!first) out += ' ';
      first = false;
      out += f.name;
      out += ':';
      Append(out, v.*f.pointer);
    });
    out += '}';
  }
}

template <class T>
std::string Format(const T& v) {
  std::string out;
  Append(out, v);
  return out;
}

}  // namespace lindmoor::config::record_format

// fmt::format("{}", record) prints it with its field names.
template <class T>
  requires std::is_base_of_v<lindmoor::config::ClusterConfigHead, T> ||
           std::is_same_v<T, lindmoor::config::KubernetesConfig> ||
           std::is_same_v<T, lindmoor::config::Node> ||
           std::is_same_v<T, lindmoor::config::ScheduledStopConfig> ||
           std::is_same_v<T, lindmoor::config::ExtraOption>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(lindmoor::config::record_format::Format(v),
                                                    ctx);
  }
};
