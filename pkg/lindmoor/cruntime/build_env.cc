#include "pkg/lindmoor/cruntime/build_env.h"

#include <memory>

#include <unistd.h>

#include "platform/io/fd.h"

extern char** environ;  // NOLINT: the process environment has no header of its own

namespace lindmoor::cruntime {

void attachBuildIO(platform::process::Command& cmd, const std::vector<std::string>& env) {
  std::vector<std::string> all;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) all.emplace_back(*e);
  all.insert(all.end(), env.begin(), env.end());
  cmd.env = std::move(all);
  cmd.stdout_writer = std::make_shared<platform::io::FdWriter>(STDOUT_FILENO);
  cmd.stderr_writer = std::make_shared<platform::io::FdWriter>(STDERR_FILENO);
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace lindmoor::cruntime
