/*
 * Keeps one empty, constant registry, built once even under concurrent first calls.
 */
#include "pkg/lindmoor/registry/registry.h"

namespace lindmoor::registry {

const Registry& GlobalRegistry() {
  static const Registry registry;
  return registry;
}

void Init() { (void)GlobalRegistry(); }

}  // namespace lindmoor::registry
