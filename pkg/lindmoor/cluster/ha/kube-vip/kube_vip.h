// The static pod that holds the control plane's virtual address on one of
// its machines and, when asked, balances the API server's port behind it.
//
// The template reads Port, VIP, AdminConf (the host's admin kubeconfig) and
// EnableLB. It escapes every value for HTML, so that a value cannot add
// markup to the manifest; values are addresses, ports and paths.
#pragma once

#include "platform/tmpl/template.h"

namespace lindmoor::cluster::ha::kube_vip {

const platform::tmpl::Template& KubeVipTemplate();

// Parses the template; the text is built in, so a fault ends the process.
void Init();

}  // namespace lindmoor::cluster::ha::kube_vip
