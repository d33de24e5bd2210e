#include "deploy/addons/file_sets.h"

// Declares the table that hg_embed made for one set (deploy/addons/CMakeLists.txt)
// and the accessor that reads it.
#define HG_ADDON_SET(Accessor, ident)                              \
  HG_EMBEDDED_TABLE(ident);                                        \
  const platform::embed::FileSet& deploy::addons::Accessor() {     \
    static const platform::embed::FileSet files(hg_embed_##ident); \
    return files;                                                  \
  }

// clang-format off
HG_ADDON_SET(HushgateAssets, hushgate_assets)
HG_ADDON_SET(AliyunMirror, aliyun_mirror)
// rows from nvidia-driver-installer on
// clang-format on
