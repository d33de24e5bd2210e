// Where the tool keeps things on its guests: the build and image directories
// under /var/lib/lindmoor, the directories that exist on every guest, and the
// directories a fresh guest is given.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace lindmoor::machine {

// The guest's state directory.
inline constexpr char kGuestStateDir[] = "/var/lib/lindmoor";

// Filled by Init; read-only afterwards.
const std::string& BuildRoot();  // /var/lib/lindmoor/build
const std::string& LoadRoot();   // /var/lib/lindmoor/images
const std::string& SaveRoot();   // /var/lib/lindmoor/images
// Paths that are always there on a guest, the empty one included.
const std::set<std::string>& Guaranteed();
// The directories made on a fresh guest, in the order they are made.
const std::vector<std::string>& GuestDirs();

// Sets the paths above. Called once at start-up.
void Init();

}  // namespace lindmoor::machine
