// The pieces of the SCP copy protocol that the SSH runner speaks, and the
// one-line form of a command for the remote login shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace lindmoor::command {

// The argument vector as one line for the remote shell: each argument one
// word, plain values unchanged.
std::string RemoteLine(const std::vector<std::string>& args);

// The header that announces one file to "scp -t": "C0644 1234 name\n", the
// mode in the four digits that scp reads whatever the text's own width.
// Refuses a permission text that is not octal or is above 07777, and a name
// that would break the line or leave the target directory.
platform::Result<std::string> SinkHeader(std::string_view permissions, int64_t length,
                                         std::string_view name);

// One file's header as "scp -f" sends it, without its line end.
struct SourceHeader {
  std::string mode;
  int64_t size = 0;
  std::string name;
};

// Reads a "C<mode> <size> <name>" line. Anything else (a warning or error
// line of the remote scp begins with byte 1 or 2) is
// "unexpected: [b1 b2 ...]".
platform::Result<SourceHeader> ParseSourceHeader(std::string_view line);

}  // namespace lindmoor::command
