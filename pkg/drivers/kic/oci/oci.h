// The container-engine side of the container driver: the mount propagation
// modes of a volume, and the container-engine environment as the process
// found it when it started.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace drivers::kic::oci {

enum class MountPropagation : std::int32_t {
  None = 0,
  HostToContainer = 1,
  Bidirectional = 2,
};

// "None", "HostToContainer", "Bidirectional" and back.
const std::map<MountPropagation, std::string>& MountPropagationValueToName();
const std::map<std::string, MountPropagation>& MountPropagationNameToValue();

// Commands already warned about (none at start-up).
const std::map<std::string, bool>& AlreadyWarnedCmds();

// The engine variables (DOCKER_HOST, DOCKER_TLS_VERIFY, DOCKER_CERT_PATH,
// CONTAINER_HOST) and their LINDMOOR_EXISTING_ twins that were set when the
// process started, also those set to the empty text. Made by Init.
const std::map<std::string, std::string>& InitialEnvs();

// The variable's value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// What InitialEnvs holds for an environment read through `lookup`.
std::map<std::string, std::string> SnapshotEnvs(const EnvLookup& lookup);

// Fills the tables above from the process environment. Cannot fail. Call
// before any thread could change the environment.
void Init();

}  // namespace drivers::kic::oci
