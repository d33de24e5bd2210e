/*
 * Builds an add-on row by moving each argument into a default-constructed Addon; being a friend of
 * the class lets it use the private constructor and set the private name and enabled flag.
 */
#include "pkg/lindmoor/assets/addon.h"

namespace lindmoor::assets {

Addon NewAddon(std::vector<BinAsset> assets, bool enabled, std::string addon_name,
               std::string maintainer, std::string verified_maintainer, std::string docs,
               ImageMap images, ImageMap registries) {
  Addon a;
  a.Assets = std::move(assets);
  a.enabled_ = enabled;
  a.addon_name_ = std::move(addon_name);
  a.Maintainer = std::move(maintainer);
  a.VerifiedMaintainer = std::move(verified_maintainer);
  a.Docs = std::move(docs);
  a.Images = std::move(images);
  a.Registries = std::move(registries);
  return a;
}

}  // namespace lindmoor::assets
