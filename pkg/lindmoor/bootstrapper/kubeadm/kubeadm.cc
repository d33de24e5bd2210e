#include "pkg/lindmoor/bootstrapper/kubeadm/kubeadm.h"

namespace lindmoor::bootstrapper::kubeadm {

const platform::Error& ErrInitTimedout() {
  static const platform::Error err =
      platform::Errorf("kubeadm init timed out in {} minutes", initTimeoutMinutes);
  return err;
}

void Init() { (void)ErrInitTimedout(); }

}  // namespace lindmoor::bootstrapper::kubeadm
