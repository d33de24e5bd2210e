// What a provisioner asks of a guest's service manager; the word goes on its command line.
#pragma once

#include <string_view>

namespace castwick::serviceaction {

enum class ServiceAction { kRestart = 0, kStart, kStop, kEnable, kDisable, kDaemonReload };

// "restart", "start", "stop", "enable", "disable", "daemon-reload"; empty outside the
// enumeration.
std::string_view String(ServiceAction a);

}  // namespace castwick::serviceaction
