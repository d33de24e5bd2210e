/*
 * Sets LINDMOOR_HOME and HOME for each case and compares the paths built from them. ScopedEnv puts
 * the former values back at the end of its scope, so no case affects the next. The environment
 * belongs to the whole process, so these tests must not share it with threads that read or change
 * it.
 */
#include "pkg/lindmoor/localpath/localpath.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lindmoor::localpath {
namespace {

// Sets or unsets one environment variable for the life of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied into a string, as a later setenv or unsetenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // An empty optional unsets the variable again, which keeps "was not set" apart from "was set to
  // an empty text".
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Not copied, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LindPath, FollowsLindmoorHomeThenHome) {
  struct Case {
    std::optional<std::string> lindmoor_home;
    std::optional<std::string> home;
    std::string want;
  };
  // Row two keeps its trailing slash because a state directory is returned as given; only joined
  // paths are cleaned.
  const Case cases[] = {
      {"/srv/state/.lindmoor", "/home/ada", "/srv/state/.lindmoor"},
      {"/srv/state/.lindmoor/", "/home/ada", "/srv/state/.lindmoor/"},
      {"/srv/state", "/home/ada", "/srv/state/.lindmoor"},
      {"/srv//state/./x/../", "/home/ada", "/srv/state/.lindmoor"},
      {"/srv/.lindmoor-old", "/home/ada", "/srv/.lindmoor-old/.lindmoor"},
      {"", "/home/ada", "/home/ada/.lindmoor"},
      {std::nullopt, "/home/ada/", "/home/ada/.lindmoor"},
      {std::nullopt, "", ".lindmoor"},
      {std::nullopt, std::nullopt, ".lindmoor"},
  };
  for (const Case& c : cases) {
    ScopedEnv lh("LINDMOOR_HOME", c.lindmoor_home);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(LindPath(), c.want) << c.lindmoor_home.value_or("(unset)") << " "
                                  << c.home.value_or("(unset)");
  }
}

TEST(MakeLindPath, JoinsAndCleansBelowTheStateDirectory) {
  ScopedEnv lh("LINDMOOR_HOME", std::nullopt);
  ScopedEnv h("HOME", "/home/ada");
  EXPECT_EQ(MakeLindPath(), "/home/ada/.lindmoor");
  EXPECT_EQ(MakeLindPath({"cache", "iso/", "", "x.iso"}), "/home/ada/.lindmoor/cache/iso/x.iso");
  EXPECT_EQ(MakeLindPath({"profiles/./p", "config.json"}),
            "/home/ada/.lindmoor/profiles/p/config.json");
}

}  // namespace
}  // namespace lindmoor::localpath
