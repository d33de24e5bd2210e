// The process-wide settings store: named values that the command line or a
// configuration file set at start-up and that packages read at each use
// ("preload", "profile"). A key that was never set reads as the zero value
// of the type asked for, as does a key that holds a value of another type.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::settings {

using Value = std::variant<bool, int64_t, std::string>;

void Set(std::string_view key, Value value);
// Removes the key; it reads as unset again.
void Unset(std::string_view key);
// The value of the key, or none when it was never set.
std::optional<Value> Get(std::string_view key);
bool IsSet(std::string_view key);

bool GetBool(std::string_view key);
int64_t GetInt(std::string_view key);
std::string GetString(std::string_view key);

// Sets a key for as long as the guard lives, then puts back what was there.
class Scoped {
 public:
  Scoped(std::string key, Value value);
  ~Scoped();
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  std::string key_;
  std::optional<Value> previous_;
};

}  // namespace platform::settings
