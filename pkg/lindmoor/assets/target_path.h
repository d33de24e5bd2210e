// Slash-separated paths as the machine's file system sees them, cleaned the
// usual way: no doubled or trailing separators, no "." elements, ".."
// resolved where it can be.
#pragma once

#include <string>
#include <string_view>

namespace lindmoor::assets {

// "a//b/./c/../d/" is "a/b/d"; "" is ".".
std::string CleanPath(std::string_view path);
// The non-empty elements joined with "/" and cleaned; "" when both are empty.
std::string JoinPath(std::string_view dir, std::string_view name);
// All but the last element, cleaned: "/etc/init.d/kubelet" is "/etc/init.d";
// "kubelet" is ".".
std::string DirOf(std::string_view path);
// The last element, trailing separators ignored: "/etc/init.d/" is
// "init.d"; "/" is "/" and "" is ".".
std::string BaseOf(std::string_view path);

}  // namespace lindmoor::assets
