/*
 * Registers Binary, with an empty base URL, as the way the images package gets its kubeadm
 * program.
 */
#include "pkg/lindmoor/bootstrapper/images/images.h"
#include "pkg/lindmoor/download/download.h"

namespace lindmoor::download {

void Init() {
  bootstrapper::images::SetKubeadmFetcher(
      [](std::string_view version, std::string_view os, std::string_view arch) {
        return Binary("kubeadm", version, os, arch, "");
      });
}

}  // namespace lindmoor::download
