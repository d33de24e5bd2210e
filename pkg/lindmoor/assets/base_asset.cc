#include "pkg/lindmoor/assets/base_asset.h"

#include <algorithm>
#include <cstring>

#include "pkg/lindmoor/assets/target_path.h"

namespace lindmoor::assets {

BaseAsset::BaseAsset(std::string source_path, std::string target_dir, std::string target_name,
                     std::string permissions)
    : SourcePath(std::move(source_path)),
      TargetDir(std::move(target_dir)),
      TargetName(std::move(target_name)),
      Permissions(std::move(permissions)) {}

std::string BaseAsset::GetTargetPath() const { return JoinPath(TargetDir, TargetName); }

platform::Result<int64_t> BaseAsset::SeekPosition(int64_t pos, int64_t size, int64_t offset,
                                                  Whence whence) {
  int64_t base = 0;
  switch (whence) {
    case Whence::kStart:
      base = 0;
      break;
    case Whence::kCurrent:
      base = pos;
      break;
    case Whence::kEnd:
      base = size;
      break;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    return platform::Error("seek: invalid offset");
  }
  return target;
}

size_t BaseAsset::ReadAt(std::string_view bytes, int64_t& pos, std::span<char> buf) {
  if (pos < 0 || static_cast<uint64_t>(pos) >= bytes.size()) return 0;
  size_t n = std::min(buf.size(), bytes.size() - static_cast<size_t>(pos));
  std::memcpy(buf.data(), bytes.data() + pos, n);
  pos += static_cast<int64_t>(n);
  return n;
}

}  // namespace lindmoor::assets
