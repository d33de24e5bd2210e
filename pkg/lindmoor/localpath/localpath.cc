#include "pkg/lindmoor/localpath/localpath.h"

#include <cstdlib>

#include "pkg/lindmoor/assets/target_path.h"

namespace lindmoor::localpath {
namespace {

constexpr std::string_view kDirName = ".lindmoor";

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::string LindPath() {
  std::string_view home = Env("LINDMOOR_HOME");
  if (home.empty()) return assets::JoinPath(Env("HOME"), kDirName);
  // Someone who points LINDMOOR_HOME at the state directory itself gets it
  // as given; one who points it at a parent gets the directory below.
  if (assets::BaseOf(home) == kDirName) return std::string(home);
  return assets::JoinPath(home, kDirName);
}

std::string MakeLindPath(std::initializer_list<std::string_view> elements) {
  std::string path = LindPath();
  for (std::string_view e : elements) path = assets::JoinPath(path, e);
  return path;
}

}  // namespace lindmoor::localpath
