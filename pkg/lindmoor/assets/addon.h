// One row of the add-on table: an optional cluster component that the tool
// can deploy, with the embedded files that deploy it, whether it is on from
// the start, and the images its manifests name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/lindmoor/assets/bin_asset.h"

namespace lindmoor::assets {

// Image key to text: an image reference without its registry (repository
// path and tag), or the registry host that the image comes from.
using ImageMap = std::map<std::string, std::string, std::less<>>;

class Addon {
 public:
  // The add-on's files, in the order in which they are deployed.
  std::vector<BinAsset> Assets;
  // Display text naming who maintains the add-on.
  std::string Maintainer;
  // Account that vouches for the add-on; empty for most rows.
  std::string VerifiedMaintainer;
  // Link to the add-on's documentation page, or empty.
  std::string Docs;
  // Image key to image reference.
  ImageMap Images;
  // Image key to registry host. The templates write the registry directly in
  // front of the image, so whatever renders them hands these values on with a
  // trailing "/".
  ImageMap Registries;

  const std::string& Name() const { return addon_name_; }
  bool Enabled() const { return enabled_; }
  // Switches the add-on on.
  void EnableByDefault() { enabled_ = true; }

 private:
  friend Addon NewAddon(std::vector<BinAsset> assets, bool enabled, std::string addon_name,
                        std::string maintainer, std::string verified_maintainer, std::string docs,
                        ImageMap images, ImageMap registries);
  Addon() = default;

  bool enabled_ = false;
  std::string addon_name_;
};

Addon NewAddon(std::vector<BinAsset> assets, bool enabled, std::string addon_name,
               std::string maintainer, std::string verified_maintainer, std::string docs,
               ImageMap images, ImageMap registries);

}  // namespace lindmoor::assets
