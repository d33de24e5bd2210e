// The steps of a provisioning run that the library's members share: the TLS
// set-up, the wait for the engine's port, the engine version, the storage
// driver, the engine install script, the retry while the package manager's
// lock is held, and the swarm containers. Each acts on the guest through the
// provisioner's SSHCommand, the swarm step through the engine API client.
//
// Each step returns its first failure and stops; nothing is undone. The waits
// sleep on the calling thread through the process clock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "libcastwick/auth/options.h"
#include "libcastwick/provision/provisioner.h"
#include "libcastwick/swarm/options.h"
#include "platform/errors/error.h"

namespace castwick::provision {

// The engine's port when the driver's URL names none.
inline constexpr int kDefaultEnginePort = 2376;
// The port the swarm manager advertises.
inline constexpr int kSwarmManagerPort = 3376;

// Makes the machine's server certificate, puts the authority's certificate
// and the server's certificate and key on the guest, writes the engine
// options of GenerateDockerOptions, restarts the engine and waits for its
// port. The local copies of the client's files in StorePath get 0644, the
// client key 0600; on the guest the server key's file is made unreadable to
// others before the key is written.
platform::Status ConfigureAuth(Provisioner& p);

// The provisioner's auth options with the three guest paths in its options
// directory: ca.pem, server.pem and server-key.pem. Returned, not stored.
auth::Options setRemoteAuthOptions(const Provisioner& p);

// "sudo mkdir -p" of the options directory.
platform::Status makeDockerOptionsDir(Provisioner& p);

// Writes `text` to the guest file `path` exactly as given, creating its
// directory: the text travels in one double-quoted word, escaped for the
// shell that writes it.
platform::Status WriteGuestFile(SSHCommander& c, const std::string& path, std::string_view text);

// Waits until the guest lists a listening socket on `port`: 10 checks, 3 s
// apart; then ErrDaemonAvailable.
platform::Status WaitForDocker(Provisioner& p, int port);
// One check of that wait: false when the listing command fails.
std::function<bool()> checkDaemonUp(Provisioner& p, int port);
// Whether a non-empty line of `text` holds a match of `pattern` (RE2).
bool matchNetstatOut(const std::string& pattern, std::string_view text);

// The version of the guest's docker program ("docker --version").
platform::Result<std::string> DockerClientVersion(SSHCommander& c);

// `supplied` when given; else `default_driver`, except that "aufs" on a
// btrfs /var/lib gives "btrfs".
platform::Result<std::string> decideStorageDriver(Provisioner& p, const std::string& default_driver,
                                                  const std::string& supplied);
// The file-system type of `directory` on the guest, trimmed.
platform::Result<std::string> getFilesystemType(Provisioner& p, const std::string& directory);

// Unless the guest knows a docker command: fetches the install script at
// `url` into a temporary file, over verified TLS only, and runs it only when
// it arrived whole with a success status.
platform::Status installDockerGeneric(Provisioner& p, const std::string& url);

// Runs `command`, again while it fails because another package manager holds
// the lock: up to 60 runs, 3 s apart.
platform::Status waitForLock(SSHCommander& c, const std::string& command);

// The swarm manager and agent containers, when the options ask for them.
platform::Status configureSwarm(Provisioner& p, const swarm::Options& swarm_options,
                                const auth::Options& auth_options);

}  // namespace castwick::provision
