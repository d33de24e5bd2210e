// Whether a file on the machine is already the asset that would be copied
// there, judged by the size and modification time that "stat" reports.
#pragma once

#include <string>
#include <string_view>

#include "pkg/lindmoor/assets/file.h"
#include "pkg/lindmoor/command/runner.h"
#include "platform/errors/error.h"

namespace lindmoor::command {

// The shape of the modification time that "stat -c %y" prints: date, time
// with up to nine digits of fraction (or none), and the zone offset.
inline constexpr std::string_view layout = "YYYY-MM-DD hh:mm:ss[.fffffffff] ±hhmm";

// Reads a time in `layout`, such as "2024-03-09 17:05:31.123456789 +0100".
platform::Result<assets::ModTime> ParseStatTime(std::string_view text);

// Whether the file at `path` on the machine of `runner` has the asset's
// length and modification time. A memory asset, or one without a time, is
// never there (and nothing is run); a file that stat cannot find is not
// there; a file of another size is an error.
platform::Result<bool> fileExists(CmdRunner& runner, assets::CopyableFile& f,
                                  const std::string& path);

}  // namespace lindmoor::command
