// Engine options that no engine file can carry: the values that provisioning
// must refuse before it changes a guest. The node tests of the library's
// provisioners and of the tool's own share them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libcastwick/engine/options.h"

namespace test::support {

// Each case with its name; every other field is empty but the storage driver.
inline std::vector<std::pair<std::string, castwick::engine::Options>> UncarriableEngineOptions(
    const std::string& storage_driver = "") {
  using E = castwick::engine::Options;
  auto with = [&](auto field, const std::vector<std::string>& v) {
    E e;
    e.StorageDriver = storage_driver;
    e.*field = v;
    return e;
  };
  return {
      {"lone ; in a flag", with(&E::ArbitraryFlags, {"debug ; /bin/true"})},
      {"lone ; as a label", with(&E::Labels, {";"})},
      {"not UTF-8 in a label", with(&E::Labels, {"note=caf\xc3"})},
      {"blank in an entry's name", with(&E::Env, {"A B=c"})},
      {"entry's name led by a digit", with(&E::Env, {"1X=y"})},
  };
}

}  // namespace test::support
