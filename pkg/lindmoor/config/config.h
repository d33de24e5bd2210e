// Profiles: reading a cluster's record from its file in the state directory,
// and writing one. A profile lives at <state dir>/profiles/<name>/config.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/lindmoor/config/cluster_config.h"
#include "pkg/lindmoor/config/record_format.h"
#include "platform/errors/error.h"

namespace lindmoor::config {

// The detail of the error for a profile whose file is not there, so that a
// caller can tell a missing cluster from a broken file: err.As<ErrNotExist>().
struct ErrNotExist {
  std::string message;
};
// The detail of the error for a profile file that may not be read.
struct ErrPermissionDenied {
  std::string message;
};
// The text of the error for a key that a profile lacks.
inline constexpr std::string_view kErrKeyNotFound = "specified key could not be found in config";

// A profile store. `dir` is the state directory to use instead of the
// user's (localpath::LindPath).
class Loader {
 public:
  virtual ~Loader() = default;
  virtual platform::Result<ClusterConfig> LoadConfigFromFile(
      std::string_view profile, std::optional<std::string_view> dir = std::nullopt) = 0;
  virtual platform::Status WriteConfigToFile(
      std::string_view profile, const ClusterConfig& cc,
      std::optional<std::string_view> dir = std::nullopt) = 0;
};

// Profiles kept as files.
class SimpleConfigLoader : public Loader {
 public:
  // Missing file: ErrNotExist "cluster \"name\" does not exist". Unreadable:
  // ErrPermissionDenied, or the fault after "stat: " or "read: ". Not JSON,
  // or a field of the wrong type or range: "unmarshal: " and what is wrong.
  platform::Result<ClusterConfig> LoadConfigFromFile(
      std::string_view profile, std::optional<std::string_view> dir = std::nullopt) override;
  // Writes the record as JSON indented by tabs, mode 0644, replacing the file.
  // The profile's directory must exist: none is made.
  platform::Status WriteConfigToFile(std::string_view profile, const ClusterConfig& cc,
                                     std::optional<std::string_view> dir = std::nullopt) override;
};

// The process-wide loader.
Loader& DefaultLoader();

// Loads a profile through DefaultLoader and logs what it found.
platform::Result<ClusterConfig> Load(std::string_view profile,
                                     std::optional<std::string_view> dir = std::nullopt);

// The profile's file. The name becomes a directory name, so one that is
// empty, "." or "..", or holds "/" or NUL is refused.
platform::Result<std::string> ProfileFilePath(std::string_view profile,
                                              std::optional<std::string_view> dir = std::nullopt);

// The record's file form: JSON with every field in order, one tab per level.
std::string Encode(const ClusterConfig& cc);
// Reads a record from its file form.
platform::Result<ClusterConfig> Decode(std::string_view text);

}  // namespace lindmoor::config
