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
      // Empty words, which the reader drops so that the option takes the
      // next one as its value, and a flag that leaves a bare "--".
      {"empty label", with(&E::Labels, {""})},
      {"empty insecure registry", with(&E::InsecureRegistry, {""})},
      {"empty mirror", with(&E::RegistryMirror, {""})},
      {"empty flag", with(&E::ArbitraryFlags, {""})},
      {"flag led by a blank", with(&E::ArbitraryFlags, {" debug"})},
      // Non-characters, which systemd calls not UTF-8 clean: the start line
      // or the environment line is dropped whole.
      {"U+FFFF in a label", with(&E::Labels, {"note=\xef\xbf\xbf"})},
      {"U+FFFE in an entry", with(&E::Env, {"HTTP_PROXY=http://p\xef\xbf\xbe:3128"})},
      {"U+FDD0 in an entry", with(&E::Env, {"NOTE=\xef\xb7\x90"})},
      // Longer than the options file's write can carry.
      {"140000-byte label", with(&E::Labels, {"l=" + std::string(140000, 'x')})},
  };
}

}  // namespace test::support
