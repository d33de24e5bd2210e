// Interim: the command line and output rendering of RunResult, used until the
// command package itself is in this tree (the build then drops this file).
#include <fmt/format.h>

#include "pkg/lindmoor/command/runner.h"

namespace lindmoor::command {

std::string RunResult::Command() const {
  std::string line;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (i > 0) line += ' ';
    if (i > 0 && Args[i].find(' ') != std::string::npos) {
      line += fmt::format("\"{}\"", Args[i]);
    } else {
      line += Args[i];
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
