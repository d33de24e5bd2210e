#include "platform/process/command.h"

#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/quote.h"

namespace platform::process {
namespace {

bool IsExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Looks `name` up on $PATH. An empty or relative entry of $PATH names the
// working directory of the moment; a program found there is refused, since a
// daemon running as root must not run whatever lies in its working directory.
Result<std::string> LookPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string_view dirs = env != nullptr ? env : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) dir = ".";
    std::string candidate = std::string(dir) + "/" + name;
    if (!IsExecutable(candidate)) continue;
    if (dir.front() != '/') {
      return Errorf("exec: {}: cannot run executable found relative to current directory",
                    text::Quote(name));
    }
    return candidate;
  }
  return Errorf("exec: {}: executable file not found in $PATH", text::Quote(name));
}

}  // namespace

Command MakeCommand(std::string name, std::vector<std::string> args) {
  Command cmd;
  cmd.args.reserve(args.size() + 1);
  cmd.args.push_back(name);
  for (auto& a : args) cmd.args.push_back(std::move(a));
  if (name.find('/') != std::string::npos) {
    cmd.path = std::move(name);
    return cmd;
  }
  auto found = LookPath(name);
  if (found) {
    cmd.path = std::move(*found);
  } else {
    cmd.lookup_error = std::move(found).error();
  }
  return cmd;
}

}  // namespace platform::process
