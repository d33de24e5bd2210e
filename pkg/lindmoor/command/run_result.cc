#include <fmt/format.h>

#include "pkg/lindmoor/command/runner.h"

namespace lindmoor::command {

std::string RunResult::Command() const {
  std::string line;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    if (i == 0) {
      line = a;
      continue;
    }
    line += ' ';
    // Only a blank makes quotes: this is a line for people to read, not one
    // for a shell.
    if (a.find(' ') != std::string::npos) {
      line += '"';
      line += a;
      line += '"';
    } else {
      line += a;
    }
  }
  return line;
}

std::string RunResult::Output() const {
  std::string out;
  if (!Stdout.empty()) out += fmt::format("-- stdout --\n{}\n-- /stdout --", Stdout);
  if (!Stderr.empty()) out += fmt::format("\n** stderr ** \n{}\n** /stderr **", Stderr);
  return out;
}

}  // namespace lindmoor::command
