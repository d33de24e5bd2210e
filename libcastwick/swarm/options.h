// The swarm options of a provisioning run: whether the machine runs a swarm
// manager or agent container, and how they find each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "libcastwick/recordjson/recordjson.h"
#include "platform/errors/error.h"

namespace castwick::swarm {

struct Options {
  bool IsSwarm = false;
  std::string Address;
  std::string Discovery;
  bool Agent = false;
  bool Master = false;
  std::string Host;  // a URL whose port is the swarm port, such as tcp://0.0.0.0:3376
  std::string Image;
  std::string Strategy;
  int Heartbeat = 0;
  double Overcommit = 0;
  std::vector<std::string> ArbitraryFlags;
  std::vector<std::string> ArbitraryJoinFlags;
  std::vector<std::string> Env;
  bool IsExperimental = false;

  friend bool operator==(const Options&, const Options&) = default;
};
BOOST_DESCRIBE_STRUCT(Options, (),
                      (IsSwarm, Address, Discovery, Agent, Master, Host, Image, Strategy, Heartbeat,
                       Overcommit, ArbitraryFlags, ArbitraryJoinFlags, Env, IsExperimental))

inline recordjson::Json ToJSON(const Options& o) { return recordjson::Encode(o); }
inline platform::Result<Options> FromJSON(const recordjson::Json& j) {
  return recordjson::DecodeRecord<Options>(j);
}

}  // namespace castwick::swarm
