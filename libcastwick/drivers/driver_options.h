// The option values a machine driver is configured from, by option name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace castwick::drivers {

class DriverOptions {
 public:
  virtual ~DriverOptions();
  virtual bool Bool(std::string_view key) const = 0;
  virtual int64_t Int(std::string_view key) const = 0;
  virtual std::string String(std::string_view key) const = 0;
  virtual std::vector<std::string> StringSlice(std::string_view key) const = 0;
};

}  // namespace castwick::drivers
