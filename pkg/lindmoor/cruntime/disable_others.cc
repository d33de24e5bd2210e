/*
 * Builds a manager for each known runtime through New and disables those whose name differs from
 * that of `me`. The first one that cannot be built or is still active afterwards ends the loop
 * with an error.
 */
#include "pkg/lindmoor/cruntime/disable_others.h"

#include "pkg/lindmoor/cruntime/docker_bound.h"
#include "platform/log/log.h"

namespace lindmoor::cruntime {

platform::Status disableOthers(const Manager& me, CommandRunner& r) {
  for (const char* name : {"containerd", "crio", "docker"}) {
    Config c;
    c.Type = name;
    c.Runner = &r;
    auto made = New(c);
    if (!made) return platform::Errorf("runtime({}): {}", name, made.error().Text());
    Manager& other = **made;
    if (other.Name() == me.Name()) continue;
    if (me.Name() == "Docker" && other.Name() == "containerd" && dockerBoundToContainerd(r)) {
      platform::log::Info("skipping containerd shutdown because we are bound to it");
      continue;
    }
    if (me.Name() == "Docker" && !other.Active()) continue;
    // A failed Disable is only logged, because the Active check that follows decides the outcome.
    if (auto st = other.Disable(); !st) {
      platform::log::Warning("disable failed: {}", st.error().Text());
    }
    if (other.Active()) return platform::Errorf("{} is still active", other.Name());
  }
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
