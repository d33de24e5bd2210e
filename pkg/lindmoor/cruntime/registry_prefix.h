// Image names with their registry: the default registry that the runtimes
// put in front of a name that names none.
#pragma once

#include <string>
#include <string_view>

namespace lindmoor::cruntime {

// The registry that the runtimes put in front of an image name that names
// none.
inline constexpr std::string_view kDefaultRegistry = "docker.io";

// `name` with `prefix` in front as its registry, "library/" added for a
// name of one element; a name that already names a registry (its first
// element holds "." or ":" or is localhost) is returned unchanged.
std::string addRegistryPreix(std::string_view name, std::string_view prefix);

// Whether the first element of `name` names a registry.
bool namesRegistry(std::string_view name);

}  // namespace lindmoor::cruntime
