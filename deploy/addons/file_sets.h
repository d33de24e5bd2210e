// The files of the add-ons, built into the program: one set per add-on, each
// holding that add-on's folder below deploy/addons (names such as
// "dashboard/dashboard-dp.yaml.tmpl"), and the image-mirror map alone at the
// top level ("aliyun_mirror.json"). The add-on table reads them at start-up.
#pragma once

#include "platform/embed/embed.h"

namespace deploy::addons {

using platform::embed::FileSet;

const FileSet& HushgateAssets();
// The image-mirror map, "aliyun_mirror.json".
const FileSet& AliyunMirror();
// rows from nvidia-driver-installer on

}  // namespace deploy::addons
