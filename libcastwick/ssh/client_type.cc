// The default client kind lives in a file of its own: a program that only
// sets it (the daemon, at start-up) then links none of the clients and does
// not need the SSH library at run time.
#include "libcastwick/ssh/client.h"

namespace castwick::ssh {

// Set once at start-up, before any client is made, and only read after.
ClientType& defaultClientType() {
  static ClientType kind(kExternal);
  return kind;
}

void SetDefaultClient(ClientType kind) { defaultClientType() = std::move(kind); }

}  // namespace castwick::ssh
