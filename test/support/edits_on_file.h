// For tests of the configuration writers: runs the edit scripts that a
// writer handed to its runner against a scratch copy of the file, without
// sudo, so that a test sees what the edits make of a real file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/shell/quote.h"
#include "test/support/temp_dir.h"

namespace test::support {

// Applies every "sh -c" script of `commands` that names `target`, in order,
// to a file holding `content`, and returns the file's new content.
inline std::string ApplyEdits(const std::vector<std::vector<std::string>>& commands,
                              const std::string& target, const std::string& content) {
  test::support::TempDir dir;
  std::string scratch = dir.path() + "/edited.conf";
  std::ofstream(scratch) << content;
  for (const auto& args : commands) {
    if (args.size() != 3 || args[0] != "sh" || args[2].find(target) == std::string::npos) continue;
    std::string script = args[2];
    for (size_t at; (at = script.find("sudo ")) != std::string::npos;) script.erase(at, 5);
    for (size_t at; (at = script.find(target)) != std::string::npos;) {
      script.replace(at, target.size(), scratch);
    }
    std::string line = "/bin/sh -c " + platform::shell::Quote(script);
    if (std::system(line.c_str()) != 0) return "<edit failed: " + script + ">";  // NOLINT
  }
  std::stringstream out;
  out << std::ifstream(scratch).rdbuf();
  return out.str();
}

}  // namespace test::support
