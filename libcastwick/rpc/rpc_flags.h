// Driver options as a plug-in driver receives them over a remote call, and
// their binary encoding on that call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "libcastwick/cwkflag/flag.h"
#include "libcastwick/drivers/driver_options.h"
#include "platform/errors/error.h"

namespace castwick::rpc {

// Option values by name. A value of the wrong kind, or a missing one, gives the
// empty value of the kind asked for, with warnings in the library's log: a
// driver is configured from whatever the peer sent.
class RPCFlags : public drivers::DriverOptions {
 public:
  std::map<std::string, nlohmann::json, std::less<>> Values;

  // The value under `key`, or none (with two warnings) when it is missing.
  std::optional<nlohmann::json> Get(std::string_view key) const;
  bool Bool(std::string_view key) const override;
  int64_t Int(std::string_view key) const override;
  std::string String(std::string_view key) const override;
  std::vector<std::string> StringSlice(std::string_view key) const override;
};

// One value on the wire: the options or one of the flag records.
using Object = std::variant<RPCFlags, cwkflag::IntFlag, cwkflag::StringFlag,
                            cwkflag::StringSliceFlag, cwkflag::BoolFlag>;

// Registers the five record types with the encoding, in the order and under
// the names that peers expect. Called once by main.
void Init();

// The registered names, in registration order.
std::vector<std::string> RegisteredNames();

// CBOR of {"type": <registered name>, "value": <the record's fields>}.
platform::Result<std::vector<uint8_t>> Encode(const Object& object);
// The reverse; bytes that are not such a value, or a name not registered, are
// an error.
platform::Result<Object> Decode(std::span<const uint8_t> bytes);

}  // namespace castwick::rpc
