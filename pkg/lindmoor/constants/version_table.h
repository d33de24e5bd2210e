// The text form of the Kubernetes version table built into the program: one
// version a line, newest first, with the kubeadm image tags of the versions
// whose image set is known. Kept apart from its use so that a bad line can be
// shown to be refused.
#pragma once

#include <string_view>

#include "pkg/lindmoor/constants/constants.h"
#include "platform/errors/error.h"

namespace lindmoor::constants {

struct VersionTable {
  std::vector<std::string> versions;  // in the order of the text
  KubeadmImageTable images;
};

// Reads the table. Blank lines and lines that begin with "#" are skipped.
// Every other line is a version ("v1.30.2", "v1.30.0-rc.1"; the oldest
// releases also "v0.5"), then either nothing or exactly the three entries
// "etcd=TAG", "pause=TAG" and one of "coredns=TAG" and "coredns/coredns=TAG",
// separated by blanks. Versions must fall strictly from line to line; an
// error names the line.
platform::Result<VersionTable> ParseVersionTable(std::string_view text);

}  // namespace lindmoor::constants
