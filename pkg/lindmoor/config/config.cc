#include "pkg/lindmoor/config/config.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/lindmoor/assets/target_path.h"
#include "pkg/lindmoor/config/record_json.h"
#include "pkg/lindmoor/localpath/localpath.h"
#include "platform/io/fd.h"
#include "platform/log/log.h"
#include "platform/text/quote.h"

namespace lindmoor::config {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;

// A profile is a few kilobytes; anything far beyond is not one, and reading
// it whole would only cost memory.
constexpr size_t kMaxProfileSize = 16 << 20;

Result<std::string> ReadAll(const std::string& path) {
  platform::io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    int err = errno;
    Error e = platform::ErrnoError("open " + path, err);
    if (err == EACCES || err == EPERM)
      return Error::WithDetail(e.Text(), ErrPermissionDenied{e.Text()});
    return e;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return platform::ErrnoError("stat " + path, errno);
  // A pipe or a device in the profile's place would block or never end.
  if (!S_ISREG(st.st_mode)) return platform::Errorf("{} is not a regular file", path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::ErrnoError("read " + path, errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxProfileSize) {
      return platform::Errorf("{} is larger than {} bytes", path, kMaxProfileSize);
    }
  }
  return out;
}

Status WriteFile(const std::string& path, std::string_view data) {
  platform::io::Fd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
  if (!fd) return platform::ErrnoError("open " + path, errno);
  TRY(platform::io::WriteAll(fd.Get(), data, "write " + path));
  return fd.Close("close " + path);
}

}  // namespace

Result<std::string> ProfileFilePath(std::string_view profile, std::optional<std::string_view> dir) {
  if (profile.empty() || profile == "." || profile == ".." ||
      profile.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return platform::Errorf("invalid profile name {}: it must name one directory below profiles",
                            platform::text::Quote(profile));
  }
  std::string base = dir ? std::string(*dir) : localpath::LindPath();
  return assets::JoinPath(assets::JoinPath(assets::JoinPath(base, "profiles"), profile),
                          "config.json");
}

std::string Encode(const ClusterConfig& cc) {
  // Invalid UTF-8 in a field is written as U+FFFD rather than refused: the
  // rest of the profile is worth more than one mangled byte.
  return record_json::Encode(cc).dump(1, '\t', false, record_json::Json::error_handler_t::replace);
}

Result<ClusterConfig> Decode(std::string_view text) {
  record_json::Json j;
  try {
    j = record_json::Json::parse(text);
  } catch (const record_json::Json::exception& e) {
    return Error(e.what());
  }
  ClusterConfig cc;
  std::string path;
  TRY(record_json::Decode(j, cc, path));
  return cc;
}

Result<ClusterConfig> SimpleConfigLoader::LoadConfigFromFile(std::string_view profile,
                                                             std::optional<std::string_view> dir) {
  TRY(std::string path, ProfileFilePath(profile, dir));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) {
      std::string text = fmt::format("cluster {} does not exist", platform::text::Quote(profile));
      return Error::WithDetail(text, ErrNotExist{text});
    }
    return Error::Wrap("stat", platform::ErrnoError("stat " + path, err));
  }
  auto data = ReadAll(path);
  if (!data) {
    if (data.error().As<ErrPermissionDenied>() != nullptr) return data.error();
    return Error::Wrap("read", data.error());
  }
  return platform::Wrap(Decode(*data), "unmarshal");
}

Status SimpleConfigLoader::WriteConfigToFile(std::string_view profile, const ClusterConfig& cc,
                                             std::optional<std::string_view> dir) {
  TRY(std::string path, ProfileFilePath(profile, dir));
  return WriteFile(path, Encode(cc));
}

Loader& DefaultLoader() {
  static SimpleConfigLoader loader;
  return loader;
}

Result<ClusterConfig> Load(std::string_view profile, std::optional<std::string_view> dir) {
  TRY(ClusterConfig cc, DefaultLoader().LoadConfigFromFile(profile, dir));
  platform::log::Info(
      "Loaded profile config \"{}\": Driver={}, ContainerRuntime={}, KubernetesVersion={}", profile,
      cc.Driver, cc.KubernetesConfig.ContainerRuntime, cc.KubernetesConfig.KubernetesVersion);
  return cc;
}

}  // namespace lindmoor::config
