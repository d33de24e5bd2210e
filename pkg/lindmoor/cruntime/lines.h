// The lines of a tool's output as the runtime managers read them.
#pragma once

#include <string>
#include <vector>

namespace lindmoor::cruntime {

// The whole text split at line ends, without empty lines.
std::vector<std::string> nonEmptyLines(const std::string& text);

// The text up to its first line end.
std::string firstLine(const std::string& text);

}  // namespace lindmoor::cruntime
