// What a test reads back from the files that code wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test::support {

// The bytes of the file at `path`; empty when it cannot be read, so that a
// test that must tell an empty file from a missing one checks for it first.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace test::support
