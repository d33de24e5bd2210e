// Interim: MakeCommand's search-path look-up, used until the process package
// itself is in this tree (the build then drops this file).
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/process/command.h"

namespace platform::process {

Command MakeCommand(std::string name, std::vector<std::string> args) {
  Command cmd;
  cmd.args.push_back(name);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  if (name.find('/') != std::string::npos) {
    cmd.path = name;
    return cmd;
  }
  const char* path_env = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  std::string_view dirs = path_env != nullptr ? path_env : "";
  while (!name.empty()) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      cmd.path = candidate;
      return cmd;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  cmd.lookup_error = Error(fmt::format("exec: \"{}\": executable file not found in $PATH", name));
  return cmd;
}

}  // namespace platform::process
