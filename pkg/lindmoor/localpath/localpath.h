// The per-user state directory of the cluster tool (profiles, caches, locks)
// and paths below it, as the environment gives them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace lindmoor::localpath {

// $LINDMOOR_HOME unchanged when its last element is ".lindmoor", else that
// directory's ".lindmoor"; without LINDMOOR_HOME, $HOME/.lindmoor
// (".lindmoor" alone when HOME is empty too). Joined paths are cleaned.
std::string LindPath();

// The elements joined below LindPath(), cleaned: MakeLindPath({"cache",
// "iso"}) is "/home/ada/.lindmoor/cache/iso". Elements may hold "/".
std::string MakeLindPath(std::initializer_list<std::string_view> elements = {});

}  // namespace lindmoor::localpath
