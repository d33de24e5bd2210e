// The rows of the known-issue tables as written in the source, and how the
// package builds its tables from them. Internal to the package.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "pkg/lindmoor/reason/reason.h"

namespace lindmoor::reason {

struct Row {
  const char* id;
  int exit_code;
  const char* goos;  // "linux", "darwin,linux"; empty for any
  style::Enum style;
  bool issue_report;
  const char* pattern;
  const char* advice;
  const char* doc;  // a page under the docs site, or empty
  std::array<int, 3> issues;
};

Match MakeMatch(const Row& row);

// Builds the tables once the named reasons exist: the row HOST_HOME_PERMISSION
// takes `home_permission` whole, PR_DOCKER_FILE_SHARING the advice given.
void BuildKnownIssues(const Kind& home_permission, std::string_view file_sharing_advice);

}  // namespace lindmoor::reason
