/*
 * Keeps one process-wide map from names to typed values behind a single mutex. The typed getters
 * and the scoped guard are built on the basic calls, and the lock is held for one basic call at a
 * time, so a sequence of them is not one atomic step.
 */
#include "platform/settings/settings.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace platform::settings {
namespace {

struct Store {
  std::mutex mu;
  std::map<std::string, Value, std::less<>> values;  // guarded by mu
};

// Built on first use: no work in a global constructor.
Store& TheStore() {
  // Never deleted, so the store can still be used while static objects are being destroyed.
  static Store* store = new Store();
  return *store;
}

template <class T>
T Typed(std::string_view key) {
  auto value = Get(key);
  if (value) {
    if (const T* v = std::get_if<T>(&*value)) return *v;
  }
  return T{};
}

}  // namespace

void Set(std::string_view key, Value value) {
  Store& s = TheStore();
  std::lock_guard lock(s.mu);
  s.values.insert_or_assign(std::string(key), std::move(value));
}

void Unset(std::string_view key) {
  Store& s = TheStore();
  std::lock_guard lock(s.mu);
  if (auto it = s.values.find(key); it != s.values.end()) s.values.erase(it);
}

std::optional<Value> Get(std::string_view key) {
  Store& s = TheStore();
  std::lock_guard lock(s.mu);
  auto it = s.values.find(key);
  if (it == s.values.end()) return std::nullopt;
  // The copy is made while the lock is still held.
  return it->second;
}

bool IsSet(std::string_view key) { return Get(key).has_value(); }

bool GetBool(std::string_view key) { return Typed<bool>(key); }
int64_t GetInt(std::string_view key) { return Typed<int64_t>(key); }
std::string GetString(std::string_view key) { return Typed<std::string>(key); }

// key_ is declared before previous_, so it is already filled when Get reads it.
Scoped::Scoped(std::string key, Value value) : key_(std::move(key)), previous_(Get(key_)) {
  Set(key_, std::move(value));
}

Scoped::~Scoped() {
  if (previous_) {
    Set(key_, std::move(*previous_));
  } else {
    Unset(key_);
  }
}

}  // namespace platform::settings
