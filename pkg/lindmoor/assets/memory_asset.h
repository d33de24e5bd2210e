// An asset whose content is bytes held in memory, such as a generated
// configuration file.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/lindmoor/assets/base_asset.h"

namespace lindmoor::assets {

// Its source path is "memory". Reading and seeking go over the bytes with a
// position of their own; a Write replaces the whole content.
class MemoryAsset : public BaseAsset {
 public:
  platform::Status Close() override { return platform::Ok(); }
  // The recorded length, which SetLength may have made differ from the bytes.
  int64_t GetLength() override { return length_; }
  void SetLength(int64_t length) override { length_ = length; }
  platform::Result<size_t> Read(std::span<char> buf) override;
  platform::Result<int64_t> Seek(int64_t offset, Whence whence) override;
  // Replaces the content by `data` and reads it from its start; a second
  // Write replaces the first.
  platform::Result<size_t> Write(std::string_view data) override;

 private:
  friend MemoryAsset NewMemoryAsset(std::string bytes, std::string target_dir,
                                    std::string target_name, std::string permissions);
  MemoryAsset(std::string bytes, std::string target_dir, std::string target_name,
              std::string permissions);

  std::string bytes_;
  int64_t pos_ = 0;
  int64_t length_ = 0;
};

MemoryAsset NewMemoryAsset(std::string bytes, std::string target_dir, std::string target_name,
                           std::string permissions);
// The directory and last element of `target_path` become the target
// directory and name: "/etc/init.d/kubelet" gives "/etc/init.d" and
// "kubelet".
MemoryAsset NewMemoryAssetTarget(std::string bytes, std::string_view target_path,
                                 std::string permissions);

}  // namespace lindmoor::assets
