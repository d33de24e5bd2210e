#include "commands/cwkdirs/cwkdirs.h"

#include <cstdlib>
#include <mutex>

namespace castwick::cwkdirs {
namespace {

std::mutex mu;
std::string base_dir;  // guarded by mu

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

void Init() {
  std::lock_guard lock(mu);
  base_dir = Env("MACHINE_STORAGE_PATH");
}

std::string GetBaseDir() {
  std::lock_guard lock(mu);
  if (base_dir.empty()) {
    std::string home = Env("HOME");
    base_dir = home.empty() ? ".castwick" : home + "/.castwick";
  }
  return base_dir;
}

}  // namespace castwick::cwkdirs
