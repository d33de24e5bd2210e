// The Docker engine's image reference store (which names point at which
// image), kept across the unpacking of a preload archive: the store is read
// before and after, and the merge written back, so that the archive's
// repositories win and the engine's others stay known.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/lindmoor/command/runner.h"
#include "platform/errors/error.h"

namespace lindmoor::docker {

// Image reference (name with tag or digest) to the image's content digest.
using repository = std::map<std::string, std::string>;

// The whole content of the engine's repositories.json.
struct ReferenceStore {
  std::map<std::string, repository> Repositories;
};

inline constexpr const char* kReferenceStorePath =
    "/var/lib/docker/image/overlay2/repositories.json";

// Reads and writes the store on a machine through a runner. Used by one
// thread; made for one preload and dropped after it.
class Storage {
 public:
  // `runner` must outlive the storage.
  explicit Storage(command::Runner* runner) : runner_(runner) {}

  // Reads the machine's store and keeps it. A store that cannot be read
  // (none yet) is no failure and adds nothing; malformed content is.
  platform::Status Save();
  // Writes the merge of the stores read, later ones winning repository by
  // repository. One store read leaves the machine's as it is; so does none
  // read, as an empty merge would wipe the engine's references.
  platform::Status Update();

  const std::vector<ReferenceStore>& refStores() const { return refStores_; }

 private:
  std::vector<ReferenceStore> refStores_;
  command::Runner* runner_;
};

Storage NewStorage(command::Runner* runner);

// Repositories of every store, in order; a later store's repository
// replaces an earlier one of the same name whole.
ReferenceStore mergeReferenceStores(const std::vector<ReferenceStore>& stores);

// The store as repositories.json holds it, and back.
platform::Result<ReferenceStore> decodeReferenceStore(const std::string& text);
std::string encodeReferenceStore(const ReferenceStore& store);

}  // namespace lindmoor::docker
