#include "pkg/lindmoor/assets/addons.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "deploy/addons/file_sets.h"
#include "platform/log/log.h"
#include "platform/text/quote.h"
#include "settings.h"

namespace lindmoor::assets {
namespace {

namespace sets = deploy::addons;
using platform::embed::FileSet;

constexpr std::string_view kAddonsDir = "/etc/kubernetes/addons";
constexpr std::string_view kStateDir = "/var/lib/lindmoor";
constexpr std::string_view kUnitDir = "/etc/systemd/system/";
constexpr std::string_view kPermissions = "0640";
constexpr std::string_view kMirrorFile = "aliyun_mirror.json";

// The registries, by where their images come from.
const char* const kK8s = settings::kRegistryKubernetes;
const char* const kCloud = settings::kRegistryCloud;
const char* const kPublic = settings::kRegistryPublic;
const char* const kQuay = settings::kRegistryOperators;
const char* const kCodeHost = settings::kRegistryCodeHost;
const char* const kGpuVendor = settings::kRegistryGpuVendor;
const char* const kLogging = settings::kRegistryLogging;

// One file of a row: its path inside the row's folder and, where it is not
// the usual one, where it goes. An empty name is the path's last element
// without a trailing ".tmpl".
struct FileSpec {
  std::string_view path;
  std::string_view dir = kAddonsDir;
  std::string_view name = {};
};

// One image of a row; a null registry leaves the image without a registry
// entry of its own (its templates ask for a shared one, in `registries`).
struct ImageSpec {
  std::string_view key;
  std::string ref;
  const char* registry;
};

struct RegistrySpec {
  std::string_view key;
  const char* registry;
};

struct RowSpec {
  std::string_view name;
  bool on;
  const FileSet& (*set)();
  std::string_view folder;
  std::vector<FileSpec> files;
  std::string_view maintainer;
  std::string_view verified_maintainer;
  // A path on the documentation site, or empty.
  std::string_view docs;
  std::vector<ImageSpec> images;
  std::vector<RegistrySpec> registries = {};
};

// The rows, in the order in which the table is built.
std::vector<RowSpec> Rows() {
  // clang-format off
  return {
    {"hushgate", false, sets::HushgateAssets, "hushgate", {{"hushgate.yaml"}, {"hushgate-hook.yaml.tmpl"}, {"haproxy.cfg.tmpl", kStateDir}, {"unpause.lua", kStateDir}, {"hushgate.service.tmpl", kUnitDir}}, "Lindmoor", "", "", {{"HushgateHook", "k8s-lindmoor/hushgate-hook:v0.0.5", kCloud}}},
    // rows from nvidia-driver-installer on
  };
  // clang-format on
}

std::string TargetName(const FileSpec& file) {
  if (!file.name.empty()) return std::string(file.name);
  std::string base = std::filesystem::path(file.path).filename().string();
  if (base.ends_with(".tmpl")) base.resize(base.size() - 5);
  return base;
}

Addon BuildRow(const RowSpec& row) {
  std::vector<BinAsset> assets;
  assets.reserve(row.files.size());
  for (const FileSpec& file : row.files) {
    assets.push_back(MustBinAsset(row.set(), fmt::format("{}/{}", row.folder, file.path),
                                  std::string(file.dir), TargetName(file),
                                  std::string(kPermissions)));
  }
  ImageMap images;
  ImageMap registries;
  for (const ImageSpec& image : row.images) {
    images.emplace(image.key, image.ref);
    if (image.registry != nullptr) registries.emplace(image.key, image.registry);
  }
  for (const RegistrySpec& registry : row.registries) {
    registries.emplace(registry.key, registry.registry);
  }
  std::string docs = row.docs.empty() ? "" : fmt::format("{}{}", settings::kDocsSite, row.docs);
  return NewAddon(std::move(assets), row.on, std::string(row.name), std::string(row.maintainer),
                  std::string(row.verified_maintainer), std::move(docs), std::move(images),
                  std::move(registries));
}

AddonTable BuildTable() {
  AddonTable table;
  table.reserve(40);
  for (const RowSpec& row : Rows()) table.emplace(row.name, BuildRow(row));
  return table;
}

[[noreturn]] void Die(std::string_view what, const platform::Error& error) {
  platform::log::Flush();
  fmt::print(stderr, "Failed to {} {}: {}\n", what, kMirrorFile, error);
  (void)std::fflush(stderr);
  std::_Exit(1);
}

MirrorMap LoadMirrorMap() {
  auto bytes = sets::AliyunMirror().ReadFile(kMirrorFile);
  if (!bytes) Die("load", bytes.error());
  auto map = ParseMirrorMap(*bytes);
  if (!map) Die("parse", map.error());
  return std::move(*map);
}

}  // namespace

std::string StorageProvisionerImage(std::string_view version) {
  return fmt::format("k8s-lindmoor/storage-provisioner:{}", version);
}

platform::Result<MirrorMap> ParseMirrorMap(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return platform::Error("not valid JSON");
  if (!doc.is_object()) return platform::Errorf("want a JSON object, got {}", doc.type_name());
  MirrorMap map;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      return platform::Errorf("the value of {} is a {}, not a text", platform::text::Quote(key),
                              value.type_name());
    }
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

AddonTable& Addons() {
  static AddonTable table = BuildTable();
  return table;
}

const MirrorMap& AliyunMirror() {
  static const MirrorMap map = LoadMirrorMap();
  return map;
}

void Init() {
  (void)Addons();
  (void)AliyunMirror();
}

}  // namespace lindmoor::assets
