#include "deploy/addons/hushgate_assets.h"

HG_EMBEDDED_TABLE(hushgate_assets);

namespace deploy::addons {

const platform::embed::FileSet& HushgateAssets() {
  static const platform::embed::FileSet files(hg_embed_hushgate_assets);
  return files;
}

}  // namespace deploy::addons
