#include "pkg/lindmoor/assets/default_value.h"

namespace lindmoor::assets {

platform::Result<platform::tmpl::Value> defaultValue(
    const std::vector<platform::tmpl::Value>& args) {
  if (args.size() != 2) {
    return platform::Errorf("default: want 2 arguments, got {}", args.size());
  }
  const auto& fallback = args[0];
  const auto& value = args[1];
  if (!fallback.is_string()) return platform::Error("default: the default must be a text");
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value;
  return fallback;
}

}  // namespace lindmoor::assets
