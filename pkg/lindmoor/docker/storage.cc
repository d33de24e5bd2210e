/*
 * Reads the image reference store through the runner with sudo cat, decodes it into maps, and
 * writes a merge back as a file copy. Save appends one decoded store per successful call to
 * refStores_, and Update merges them in that order, so the order of the Save calls decides which
 * repository wins.
 */
#include "pkg/lindmoor/docker/storage.h"

#include <nlohmann/json.hpp>

#include "pkg/lindmoor/assets/memory_asset.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/process/command.h"

namespace lindmoor::docker {

Storage NewStorage(command::Runner* runner) { return Storage(runner); }

platform::Result<ReferenceStore> decodeReferenceStore(const std::string& text) {
  try {
    TRY(nlohmann::json doc, platform::json::Parse(text));
    if (!doc.is_object()) {
      return platform::Errorf("reference store: want a JSON object, got {}", doc.type_name());
    }
    ReferenceStore store;
    auto repos = doc.find("Repositories");
    if (repos == doc.end() || repos->is_null()) return store;
    // get_ref throws when the value is not an object, as does get when a digest is not a string;
    // the handler below turns both into an error, so no half-filled store gets out.
    for (const auto& [name, refs] : repos->get_ref<const nlohmann::json::object_t&>()) {
      // The entry is made before the null test, so a repository whose value is null is kept as an
      // empty one.
      repository& repo = store.Repositories[name];
      if (refs.is_null()) continue;
      for (const auto& [ref, digest] : refs.get_ref<const nlohmann::json::object_t&>()) {
        repo[ref] = digest.get<std::string>();
      }
    }
    return store;
  } catch (const nlohmann::json::exception& e) {
    return platform::Error(e.what());
  }
}

std::string encodeReferenceStore(const ReferenceStore& store) {
  // Starting from an object makes an empty store encode as {"Repositories":{}}; a default json
  // value would give null.
  nlohmann::json repos = nlohmann::json::object();
  for (const auto& [name, refs] : store.Repositories) repos[name] = refs;
  return nlohmann::json{{"Repositories", repos}}.dump();
}

ReferenceStore mergeReferenceStores(const std::vector<ReferenceStore>& stores) {
  ReferenceStore merged;
  for (const ReferenceStore& s : stores) {
    // Assignment, not insertion: insert would keep the earlier store's repository.
    for (const auto& [name, refs] : s.Repositories) merged.Repositories[name] = refs;
  }
  return merged;
}

platform::Status Storage::Save() {
  auto out = runner_->RunCmd(platform::process::MakeCommand("sudo", {"cat", kReferenceStorePath}));
  if (out.error) {
    platform::log::Info("repositories.json doesn't exist: {}", out.error->Text());
    return platform::Ok();
  }
  TRY(ReferenceStore store, decodeReferenceStore(out.value.Stdout));
  refStores_.push_back(std::move(store));
  return platform::Ok();
}

platform::Status Storage::Update() {
  if (refStores_.size() <= 1) return platform::Ok();
  assets::MemoryAsset asset = assets::NewMemoryAssetTarget(
      encodeReferenceStore(mergeReferenceStores(refStores_)), kReferenceStorePath, "0644");
  return runner_->Copy(asset);
}

}  // namespace lindmoor::docker
