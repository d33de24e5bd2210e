// The command-line flags that a machine driver declares: name, usage text, the
// environment variable that can set it, and its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace castwick::cwkflag {

// A flag's default, of the flag's own kind.
using Value = std::variant<std::string, std::vector<std::string>, int64_t>;

class Flag {
 public:
  virtual ~Flag();
  // The default value; none for a bool flag (absent, which is not false).
  virtual std::optional<Value> Default() const = 0;
  // The flag's name.
  virtual std::string String() const = 0;
};

struct StringFlag : Flag {
  std::string Name, Usage, EnvVar, Value;
  std::optional<cwkflag::Value> Default() const override { return Value; }
  std::string String() const override { return Name; }
};

struct StringSliceFlag : Flag {
  std::string Name, Usage, EnvVar;
  std::vector<std::string> Value;
  std::optional<cwkflag::Value> Default() const override { return Value; }
  std::string String() const override { return Name; }
};

struct IntFlag : Flag {
  std::string Name, Usage, EnvVar;
  int64_t Value = 0;
  std::optional<cwkflag::Value> Default() const override { return Value; }
  std::string String() const override { return Name; }
};

struct BoolFlag : Flag {
  std::string Name, Usage, EnvVar;
  std::optional<cwkflag::Value> Default() const override { return std::nullopt; }
  std::string String() const override { return Name; }
};

}  // namespace castwick::cwkflag
