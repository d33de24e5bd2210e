#include "libcastwick/rpc/rpc_flags.h"

#include <limits>
#include <mutex>
#include <new>

#include "libcastwick/log/log.h"
#include "platform/json/json.h"

namespace castwick::rpc {
namespace {

using nlohmann::json;

std::mutex registry_mu;
// Names by the index of their alternative in Object; empty until Init.
std::vector<std::string> registry;  // guarded by registry_mu

json FlagFields(const std::string& name, const std::string& usage, const std::string& env) {
  return json{{"Name", name}, {"Usage", usage}, {"EnvVar", env}};
}

json ToJSON(const RPCFlags& f) {
  json values = json::object();
  for (const auto& [k, v] : f.Values) values[k] = v;
  return json{{"Values", values}};
}
json ToJSON(const cwkflag::IntFlag& f) {
  json j = FlagFields(f.Name, f.Usage, f.EnvVar);
  j["Value"] = f.Value;
  return j;
}
json ToJSON(const cwkflag::StringFlag& f) {
  json j = FlagFields(f.Name, f.Usage, f.EnvVar);
  j["Value"] = f.Value;
  return j;
}
json ToJSON(const cwkflag::StringSliceFlag& f) {
  json j = FlagFields(f.Name, f.Usage, f.EnvVar);
  j["Value"] = f.Value;
  return j;
}
json ToJSON(const cwkflag::BoolFlag& f) { return FlagFields(f.Name, f.Usage, f.EnvVar); }

template <class F>
void FlagFromJSON(const json& j, F& f) {
  f.Name = j.at("Name").get<std::string>();
  f.Usage = j.at("Usage").get<std::string>();
  f.EnvVar = j.at("EnvVar").get<std::string>();
}

Object ObjectFromJSON(size_t index, const json& v) {
  switch (index) {
    case 0: {
      RPCFlags f;
      for (const auto& [k, val] : v.at("Values").items()) f.Values.emplace(k, val);
      return f;
    }
    case 1: {
      cwkflag::IntFlag f;
      FlagFromJSON(v, f);
      f.Value = v.at("Value").get<int64_t>();
      return f;
    }
    case 2: {
      cwkflag::StringFlag f;
      FlagFromJSON(v, f);
      f.Value = v.at("Value").get<std::string>();
      return f;
    }
    case 3: {
      cwkflag::StringSliceFlag f;
      FlagFromJSON(v, f);
      f.Value = v.at("Value").get<std::vector<std::string>>();
      return f;
    }
    default: {
      cwkflag::BoolFlag f;
      FlagFromJSON(v, f);
      return f;
    }
  }
}

bool IsInt64(const json& v) {
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  return v.is_number_integer();
}

}  // namespace

std::optional<json> RPCFlags::Get(std::string_view key) const {
  auto it = Values.find(key);
  if (it == Values.end()) {
    log::Warnf("Trying to access option {} which does not exist", key);
    log::Warn("THIS ***WILL*** CAUSE UNEXPECTED BEHAVIOR");
    return std::nullopt;
  }
  return it->second;
}

std::string RPCFlags::String(std::string_view key) const {
  std::optional<json> v = Get(key);
  if (v && v->is_string()) return v->get<std::string>();
  log::Warnf("Type assertion did not go smoothly to string for key {}", key);
  return {};
}

std::vector<std::string> RPCFlags::StringSlice(std::string_view key) const {
  std::optional<json> v = Get(key);
  if (v && v->is_array()) {
    std::vector<std::string> out;
    bool all_text = true;
    for (const json& e : *v) {
      if (!e.is_string()) {
        all_text = false;
        break;
      }
      out.push_back(e.get<std::string>());
    }
    if (all_text) return out;
  }
  log::Warnf("Type assertion did not go smoothly to string slice for key {}", key);
  return {};
}

int64_t RPCFlags::Int(std::string_view key) const {
  std::optional<json> v = Get(key);
  if (v && IsInt64(*v)) return v->get<int64_t>();
  log::Warnf("Type assertion did not go smoothly to int for key {}", key);
  return 0;
}

bool RPCFlags::Bool(std::string_view key) const {
  std::optional<json> v = Get(key);
  if (v && v->is_boolean()) return v->get<bool>();
  log::Warnf("Type assertion did not go smoothly to bool for key {}", key);
  return false;
}

void Init() {
  std::lock_guard lock(registry_mu);
  if (!registry.empty()) return;
  // The order of Object's alternatives.
  registry = {"*rpcdriver.RPCFlags", "*cwkflag.IntFlag", "*cwkflag.StringFlag",
              "*cwkflag.StringSliceFlag", "*cwkflag.BoolFlag"};
}

std::vector<std::string> RegisteredNames() {
  std::lock_guard lock(registry_mu);
  return registry;
}

platform::Result<std::vector<uint8_t>> Encode(const Object& object) {
  std::string name;
  {
    std::lock_guard lock(registry_mu);
    if (object.index() >= registry.size()) {
      return platform::Error("encode driver option: type not registered");
    }
    name = registry[object.index()];
  }
  json value = std::visit([](const auto& o) { return ToJSON(o); }, object);
  return json::to_cbor(json{{"type", name}, {"value", std::move(value)}});
}

platform::Result<Object> Decode(std::span<const uint8_t> bytes) {
  try {
    TRY(json j, Wrap(platform::json::ParseCBOR(bytes), "decode driver option"));
    std::string name = j.at("type").get<std::string>();
    size_t index = 0;
    {
      std::lock_guard lock(registry_mu);
      while (index < registry.size() && registry[index] != name) ++index;
      if (index == registry.size()) {
        return platform::Errorf("decode driver option: type {} not registered", name);
      }
    }
    return ObjectFromJSON(index, j.at("value"));
  } catch (const json::exception& e) {
    return platform::Errorf("decode driver option: {}", e.what());
  } catch (const std::bad_alloc&) {
    return platform::Error("decode driver option: out of memory");
  }
}

}  // namespace castwick::rpc
