/*
 * Prepares a build command so that it inherits this process's environment, extended by the
 * caller's entries, and writes straight to this process's standard output and error.
 */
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
  // This replaces whatever environment the command held before. A name set on both sides stays in
  // the list twice, the caller's entry last.
  cmd.env = std::move(all);
  cmd.stdout_writer = std::make_shared<platform::io::FdWriter>(STDOUT_FILENO);
  cmd.stderr_writer = std::make_shared<platform::io::FdWriter>(STDERR_FILENO);
}

}  // namespace lindmoor::cruntime
