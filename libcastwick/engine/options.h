// The engine options of a provisioning run: what the container engine on a
// machine is started with, and where its install script comes from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "libcastwick/recordjson/recordjson.h"
#include "platform/errors/error.h"

namespace castwick::engine {

struct Options {
  std::vector<std::string> ArbitraryFlags;  // each written as an option with "--" in front
  std::vector<std::string> DNS;
  std::string GraphDir;
  std::vector<std::string> Env;  // NAME=value entries
  bool Ipv6 = false;
  std::vector<std::string> InsecureRegistry;
  std::vector<std::string> Labels;
  std::string LogLevel;
  std::string StorageDriver;
  bool SelinuxEnabled = false;
  bool TLSVerify = false;
  std::vector<std::string> RegistryMirror;
  std::string InstallURL;  // the address of the engine install script

  // Stored machine files spell this one field differently from its name.
  static constexpr std::string_view JSONKey(std::string_view field) {
    return field == "TLSVerify" ? "TlsVerify" : field;
  }

  friend bool operator==(const Options&, const Options&) = default;
};
BOOST_DESCRIBE_STRUCT(Options, (),
                      (ArbitraryFlags, DNS, GraphDir, Env, Ipv6, InsecureRegistry, Labels, LogLevel,
                       StorageDriver, SelinuxEnabled, TLSVerify, RegistryMirror, InstallURL))

inline recordjson::Json ToJSON(const Options& o) { return recordjson::Encode(o); }
inline platform::Result<Options> FromJSON(const recordjson::Json& j) {
  return recordjson::DecodeRecord<Options>(j);
}

}  // namespace castwick::engine
