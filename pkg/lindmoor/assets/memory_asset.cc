/*
 * Keeps an asset's content in a string, with a read position and a recorded length beside it. Both
 * factories go through the private constructor. Read and Seek share the position, and Write resets
 * all three.
 */
#include "pkg/lindmoor/assets/memory_asset.h"

#include "pkg/lindmoor/assets/target_path.h"

namespace lindmoor::assets {

// bytes_ is declared before length_, so the moved-in bytes are in place when their size is taken.
MemoryAsset::MemoryAsset(std::string bytes, std::string target_dir, std::string target_name,
                         std::string permissions)
    : BaseAsset(std::string(kMemorySource), std::move(target_dir), std::move(target_name),
                std::move(permissions)),
      bytes_(std::move(bytes)),
      length_(static_cast<int64_t>(bytes_.size())) {}

platform::Result<size_t> MemoryAsset::Read(std::span<char> buf) {
  return ReadAt(bytes_, pos_, buf);
}

platform::Result<int64_t> MemoryAsset::Seek(int64_t offset, Whence whence) {
  // The end is the size of the bytes, not length_, which SetLength can change without touching
  // them.
  TRY(pos_, SeekPosition(pos_, static_cast<int64_t>(bytes_.size()), offset, whence));
  return pos_;
}

platform::Result<size_t> MemoryAsset::Write(std::string_view data) {
  bytes_.assign(data);
  pos_ = 0;
  length_ = static_cast<int64_t>(bytes_.size());
  return data.size();
}

MemoryAsset NewMemoryAsset(std::string bytes, std::string target_dir, std::string target_name,
                           std::string permissions) {
  return MemoryAsset(std::move(bytes), std::move(target_dir), std::move(target_name),
                     std::move(permissions));
}

MemoryAsset NewMemoryAssetTarget(std::string bytes, std::string_view target_path,
                                 std::string permissions) {
  return NewMemoryAsset(std::move(bytes), DirOf(target_path), BaseOf(target_path),
                        std::move(permissions));
}

}  // namespace lindmoor::assets
