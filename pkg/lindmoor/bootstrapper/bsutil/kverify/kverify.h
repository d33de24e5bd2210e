// What the bootstrapper waits for before it calls a cluster started.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace lindmoor::bootstrapper::bsutil::kverify {

// The least time a wait runs before the component logs are searched for the
// cause of a failure.
inline constexpr std::chrono::seconds minLogCheckTime{60};

// The components verified when the profile names none: the API server and
// the system pods.
const std::map<std::string, bool>& DefaultComponents();

// Builds the table above. Cannot fail.
void Init();

}  // namespace lindmoor::bootstrapper::bsutil::kverify
