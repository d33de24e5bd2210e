/*
 * Holds process-wide tables as function-local statics, each built on the first call and constant
 * from then on. The environment passes from ProcessEnv through SnapshotEnvs into InitialEnvs, so
 * whichever call comes first fixes what later callers see. Init makes that first call early,
 * before the environment can change.
 */
#include "pkg/drivers/kic/oci/oci.h"

#include <cstdlib>
#include <string_view>

#include "pkg/lindmoor/constants/constants.h"

namespace drivers::kic::oci {
namespace {

constexpr std::string_view kTwinPrefix = "LINDMOOR_EXISTING_";

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable gives nothing, whereas one set to the empty text gives an empty string; the
  // snapshot relies on the difference.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

const std::map<MountPropagation, std::string>& MountPropagationValueToName() {
  static const std::map<MountPropagation, std::string> names = {
      {MountPropagation::None, "None"},
      {MountPropagation::HostToContainer, "HostToContainer"},
      {MountPropagation::Bidirectional, "Bidirectional"},
  };
  return names;
}

const std::map<std::string, MountPropagation>& MountPropagationNameToValue() {
  static const std::map<std::string, MountPropagation> values = [] {
    std::map<std::string, MountPropagation> inverse;
    // Derived from the forward table, so a new mode is added in one place. Names must be distinct,
    // since emplace keeps the first entry and ignores a later one.
    for (const auto& [value, name] : MountPropagationValueToName()) inverse.emplace(name, value);
    return inverse;
  }();
  return values;
}

const std::map<std::string, bool>& AlreadyWarnedCmds() {
  static const std::map<std::string, bool> none;
  return none;
}

std::map<std::string, std::string> SnapshotEnvs(const EnvLookup& lookup) {
  std::map<std::string, std::string> envs;
  auto record = [&](const std::string& name) {
    // The condition tests whether the optional holds a value, not whether the text is empty, so
    // empty variables are recorded.
    if (auto value = lookup(name)) envs.emplace(name, std::move(*value));
  };
  // The variable and its twin are looked up independently, so either can appear without the other.
  auto record_with_twin = [&](std::string_view name) {
    record(std::string(name));
    record(std::string(kTwinPrefix) + std::string(name));
  };
  for (std::string_view name : lindmoor::constants::DockerDaemonEnvs) record_with_twin(name);
  record_with_twin("CONTAINER_HOST");
  return envs;
}

const std::map<std::string, std::string>& InitialEnvs() {
  static const std::map<std::string, std::string> envs = SnapshotEnvs(ProcessEnv);
  return envs;
}

void Init() {
  (void)AlreadyWarnedCmds();
  (void)MountPropagationNameToValue();
  (void)InitialEnvs();
}

}  // namespace drivers::kic::oci
