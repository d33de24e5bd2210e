// The registry of machine drivers that the cluster tool knows, by name and by
// alias, and the priority levels by which it prefers one driver to another.
// This program registers no driver: the registry stays empty.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lindmoor::registry {

// Ordered from least to most wanted.
enum class Priority : int {
  Unknown = 0,
  Obsolete,
  Unhealthy,
  Experimental,
  Discouraged,
  Deprecated,
  Fallback,
  Default,
  Preferred,
  HighlyPreferred,
};

// One driver as the tool lists it.
struct DriverDef {
  std::string Name;
  std::vector<std::string> Alias;
  registry::Priority Priority = registry::Priority::Unknown;
};

class Registry {
 public:
  const std::map<std::string, DriverDef>& Drivers() const { return drivers_; }
  const std::map<std::string, DriverDef>& DriversByAlias() const { return drivers_by_alias_; }

 private:
  std::map<std::string, DriverDef> drivers_;
  std::map<std::string, DriverDef> drivers_by_alias_;
};

// The process-wide registry, made by Init. Read-only after start-up.
const Registry& GlobalRegistry();

// Makes the registry with its two empty maps. Cannot fail.
void Init();

}  // namespace lindmoor::registry
