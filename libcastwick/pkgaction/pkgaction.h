// What a provisioner asks of a guest's package manager; the word goes on its command line.
#pragma once

#include <string_view>

namespace castwick::pkgaction {

enum class PackageAction { kInstall = 0, kRemove, kUpgrade, kPurge };

// "install", "remove", "upgrade", "purge"; empty outside the enumeration.
std::string_view String(PackageAction a);

}  // namespace castwick::pkgaction
