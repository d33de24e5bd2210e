#include "pkg/lindmoor/bootstrapper/bsutil/kverify/kverify.h"

namespace lindmoor::bootstrapper::bsutil::kverify {

const std::map<std::string, bool>& DefaultComponents() {
  static const std::map<std::string, bool> components = {{"apiserver", true},
                                                         {"system_pods", true}};
  return components;
}

void Init() { (void)DefaultComponents(); }

}  // namespace lindmoor::bootstrapper::bsutil::kverify
