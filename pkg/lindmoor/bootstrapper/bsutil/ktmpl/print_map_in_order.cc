/*
 * Walks a map value once and turns each pair into a finished line. PrintMapInOrderFunc checks and
 * unpacks a template's arguments before that, and wraps the lines as a template value after it.
 */
#include "pkg/lindmoor/bootstrapper/bsutil/ktmpl/print_map_in_order.h"

#include <fmt/format.h>

namespace lindmoor::bootstrapper::bsutil::ktmpl {

platform::Result<std::vector<std::string>> PrintMapInOrder(const platform::tmpl::Value& m,
                                                           std::string_view sep) {
  std::vector<std::string> lines;
  if (m.is_null()) return lines;
  if (!m.is_object()) {
    return platform::Errorf("printMapInOrder: want a map of texts, got {}", m.type_name());
  }
  // A JSON object keeps its keys sorted by byte, which is the order wanted.
  for (const auto& [key, value] : m.items()) {
    // One bad value refuses the whole map; lines already built are dropped, so a caller never gets
    // a partial list.
    if (!value.is_string()) {
      return platform::Errorf("printMapInOrder: the value of {} is a {}, not a text", key,
                              value.type_name());
    }
    // The quotes keep YAML from reading a value such as true or 70000 as something other than
    // text.
    lines.push_back(fmt::format("{}{}\"{}\"", key, sep, value.get_ref<const std::string&>()));
  }
  return lines;
}

platform::Result<platform::tmpl::Value> PrintMapInOrderFunc(
    const std::vector<platform::tmpl::Value>& args) {
  // The count is tested first, so args[1] is read only when it exists.
  if (args.size() != 2 || !args[1].is_string()) {
    return platform::Error("printMapInOrder: want a map and a separator text");
  }
  TRY(auto lines, PrintMapInOrder(args[0], args[1].get_ref<const std::string&>()));
  return platform::tmpl::Value(std::move(lines));
}

}  // namespace lindmoor::bootstrapper::bsutil::ktmpl
