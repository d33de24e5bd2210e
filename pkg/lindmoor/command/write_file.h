// Writing an asset's content into a file on this machine.
#pragma once

#include <string>

#include <sys/types.h>

#include "pkg/lindmoor/assets/file.h"
#include "platform/errors/error.h"

namespace lindmoor::command {

// Writes the rest of `f` (from its current position) to `path` and gives the
// file the mode `perms`. The file is made when missing and cut when present;
// a symbolic link at `path` is refused rather than followed. Fails when the
// bytes written differ from the asset's length.
platform::Status writeFile(const std::string& path, assets::CopyableFile& f, mode_t perms);

}  // namespace lindmoor::command
