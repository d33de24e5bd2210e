/*
 * Decides from the part before the first slash whether an image name carries a registry, and
 * prefixes those that don't.
 */
#include "pkg/lindmoor/cruntime/registry_prefix.h"

#include <fmt/format.h>

namespace lindmoor::cruntime {

bool namesRegistry(std::string_view name) {
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view first = name.substr(0, slash);
  // "registry:5000/app" counts by its port; in "team/app:1" the colon comes after the slash and
  // isn't seen.
  return first.find_first_of(".:") != std::string_view::npos ||
         first.find("localhost") != std::string_view::npos;
}

std::string addRegistryPreix(std::string_view name, std::string_view prefix) {
  if (namesRegistry(name)) return std::string(name);
  if (name.find('/') == std::string_view::npos) return fmt::format("{}/library/{}", prefix, name);
  return fmt::format("{}/{}", prefix, name);
}

}  // namespace lindmoor::cruntime
