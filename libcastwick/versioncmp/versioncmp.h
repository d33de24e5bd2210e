// Ordering of container engine version texts such as "17.06.0-ce" or "1.12.0-rc1".
//
// A release candidate counts as newer than its release ("-rc" becomes a further
// part), and a community-edition version ("-ce") is newer than any version
// without that mark, whatever the numbers say: the engine's numbering started
// again at 17 with those editions.
#pragma once

#include <string_view>

namespace castwick::versioncmp {

// -1, 0 or 1 as v1 is older than, equal to or newer than v2.
int Compare(std::string_view v1, std::string_view v2);

bool GreaterThanOrEqualTo(std::string_view v, std::string_view other);
bool LessThan(std::string_view v, std::string_view other);
bool LessThanOrEqualTo(std::string_view v, std::string_view other);

}  // namespace castwick::versioncmp
