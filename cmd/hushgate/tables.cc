#include "cmd/hushgate/tables.h"

#include "commands/cwkdirs/cwkdirs.h"
#include "libcastwick/check/check.h"
#include "libcastwick/cwkutils/b2d.h"
#include "libcastwick/host/host.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/rpc/rpc_flags.h"
#include "pkg/drivers/kic/oci/oci.h"
#include "pkg/lindmoor/assets/addons.h"
#include "pkg/lindmoor/bootstrapper/bsutil/bsutil.h"
#include "pkg/lindmoor/bootstrapper/bsutil/ktmpl/templates.h"
#include "pkg/lindmoor/bootstrapper/bsutil/kverify/kverify.h"
#include "pkg/lindmoor/bootstrapper/kubeadm/kubeadm.h"
#include "pkg/lindmoor/cluster/cluster.h"
#include "pkg/lindmoor/cluster/ha/kube-vip/kube_vip.h"
#include "pkg/lindmoor/cni/cni.h"
#include "pkg/lindmoor/constants/constants.h"
#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/download/download.h"
#include "pkg/lindmoor/image/image.h"
#include "pkg/lindmoor/logs/logs.h"
#include "pkg/lindmoor/machine/machine.h"
#include "pkg/lindmoor/out/register/register.h"
#include "pkg/lindmoor/provision/provision.h"
#include "pkg/lindmoor/reason/reason.h"
#include "pkg/lindmoor/registry/registry.h"
#include "pkg/lindmoor/style/style.h"
#include "pkg/lindmoor/sysinit/sysinit.h"
#include "pkg/lindmoor/translate/translate.h"
#include "platform/httpclient/client.h"
#include "third_party/kubeadm/app/constants/constants.h"

namespace hushgate {

void BuildTables() {
  // The HTTP client library, before any thread could make a request.
  platform::httpclient::Init();
  // Reporting: the advice of the failure reasons goes through the
  // translation lookup, and the styles are needed to show them.
  lindmoor::style::Init();
  lindmoor::translate::Init();
  lindmoor::out::register_::Init();
  lindmoor::reason::Init();
  // The Kubernetes versions and their component images.
  lindmoor::constants::Init();
  // Images and kubeadm's constants per Kubernetes version.
  third_party::kubeadm::app::constants::Init();
  // The add-on table, which reads every embedded add-on file and parses
  // every template, and the image-mirror map.
  lindmoor::assets::Init();
  // The image lists fetch kubeadm through the download cache for versions
  // their table lacks.
  lindmoor::download::Init();
  // Values that nothing reads afterwards: the image error, the driver
  // registry, and the container-engine environment as the process found it
  // (which needs the Docker variable names of the constants).
  lindmoor::image::Init();
  lindmoor::registry::Init();
  drivers::kic::oci::Init();
  // Service control: the OpenRC init-script template.
  lindmoor::sysinit::Init();
  // The runtime managers' values, which nothing reads afterwards: the
  // not-running error and the oldest containerd supported.
  lindmoor::cruntime::Init();
  // The bootstrapper's templates and tables, which nothing reads afterwards:
  // the kubeadm configurations and kubelet units, the virtual-IP pod, the
  // pod networks, the log patterns, the verified components, the kubeadm
  // options and paths, and the init time-out error.
  lindmoor::bootstrapper::bsutil::ktmpl::Init();
  lindmoor::cluster::ha::kube_vip::Init();
  lindmoor::cni::Init();
  lindmoor::logs::Init();
  lindmoor::bootstrapper::bsutil::kverify::Init();
  lindmoor::bootstrapper::bsutil::Init();
  lindmoor::bootstrapper::kubeadm::Init();
  // The machine library: its logger, store directory, driver option
  // encodings and machine-image settings.
  castwick::log::Init();
  castwick::cwkdirs::Init();
  castwick::rpc::Init();
  castwick::cwkutils::Init();
  // The provisioner registry: the library's members first, then the tool's,
  // so that detection meets the library's Ubuntu member first.
  castwick::provision::Init();
  lindmoor::provision::Init();
  // The host operations' host-name pattern and the connection checker.
  castwick::host::Init();
  castwick::check::Init();
  // The tool's guest paths.
  lindmoor::machine::Init();
  // The machine library's SSH clients are the in-process kind.
  lindmoor::cluster::Init();
}

}  // namespace hushgate
