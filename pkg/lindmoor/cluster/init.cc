#include "libcastwick/ssh/client.h"
#include "pkg/lindmoor/cluster/cluster.h"

namespace lindmoor::cluster {

void Init() {
  // The in-process client needs no ssh program on the machine and reads no
  // user configuration, so every SSH client this process makes is one.
  castwick::ssh::SetDefaultClient(std::string(castwick::ssh::kNative));
}

}  // namespace lindmoor::cluster
