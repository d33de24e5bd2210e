// Copying a remote command's output streams while logging them line by line,
// and the prefixes that mark which stream a logged line came from.
#pragma once

#include <functional>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace lindmoor::command {

inline constexpr std::string_view OutPrefix = "> ";
inline constexpr std::string_view ErrPrefix = "! ";

// Gets one finished line to log, its prefix already in front.
using LogLine = std::function<void(std::string_view line)>;

// Copies `src` to `dst`, each piece as soon as it is read, and logs every
// non-empty line (ended by a carriage return or a line feed, or by the end
// of the source, or by a read error) as prefix and line. Returns the first
// write error at once, else the source's read error, else nothing at its end.
//
// One process-wide lock keeps logged lines whole: it is held for each line
// and not for the whole stream, so two tees of one command's two streams
// never wait on each other for longer than a line.
platform::Status teePrefix(std::string_view prefix, platform::io::Reader& src,
                           platform::io::Writer& dst, const LogLine& log);

// Logs prefix and line under the same process-wide lock, for readers that
// drain a command's streams themselves (the SSH runner reads both in one
// loop).
void LogLocked(std::string_view prefix, std::string_view line, const LogLine& log);

}  // namespace lindmoor::command
