// A folder of one test's own for the files it makes, under the system's
// temporary folder ($TMPDIR when it is set, else /tmp), removed with all it
// holds when the object ends. mkdtemp makes the name unique, so that test
// programs that run at the same time never share a folder.
#pragma once

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace test::support {

class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = (base / (Owner() + "-XXXXXX")).string();
    if (!ec && ::mkdtemp(pattern.data()) == nullptr) ec.assign(errno, std::generic_category());
    if (ec) {
      ADD_FAILURE() << "cannot make a temporary folder " << pattern << ": " << ec.message();
      return;
    }
    path_ = std::move(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path; empty when it could not be made, which has
  // failed the test already.
  const std::string& path() const { return path_; }
  // The path of `name` in the folder.
  std::filesystem::path operator/(const std::filesystem::path& name) const {
    return std::filesystem::path(path_) / name;
  }

  // Removes all the folder holds, for a test that starts again in it.
  void Clear() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
      std::filesystem::remove_all(e.path(), ec);
    }
  }

  // Writes `content` to the file `name` in the folder, with `mode` when one
  // is given (else as the umask leaves it), and returns the file's path
  // (empty when there is no folder).
  std::string Write(std::string_view name, std::string_view content,
                    std::optional<mode_t> mode = std::nullopt) const {
    if (path_.empty()) return "";  // never a file at the root of the machine
    std::string p = path_ + "/" + std::string(name);
    std::ofstream(p, std::ios::binary) << content;
    if (mode) {
      EXPECT_EQ(::chmod(p.c_str(), *mode), 0) << p;
    }
    return p;
  }

 private:
  // The running test's suite, which begins the folder's name to tell whose a
  // folder is that a crashed test left behind.
  static std::string Owner() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? info->test_suite_name() : "test";
    for (char& c : name) {
      if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '-';
    }
    return name;
  }

  std::string path_;
};

}  // namespace test::support
