// The files that deploy the idle-pause daemon and its proxy, built into the
// program: the service unit, the proxy's configuration and action script, and
// the proxy and hook manifests. Names are paths below deploy/addons, such as
// "hushgate/hushgate.service.tmpl".
#pragma once

#include "platform/embed/embed.h"

namespace deploy::addons {

const platform::embed::FileSet& HushgateAssets();

}  // namespace deploy::addons
