/*
 * Splits at '\n' only, so a '\r' before it stays in the line.
 */
#include "pkg/lindmoor/cruntime/lines.h"

namespace lindmoor::cruntime {

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // "a\n\nb" gives "a" and "b": at the second '\n' start and end are both 2, so nothing is
    // added.
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace lindmoor::cruntime
