// Interim: the memory asset, used until the assets package itself is in this
// tree (the build then drops this file).
#include <algorithm>

#include "pkg/lindmoor/assets/file.h"

namespace lindmoor::assets {
namespace {

class MemoryAsset : public CopyableFile {
 public:
  MemoryAsset(std::string bytes, std::string dir, std::string name, std::string permissions)
      : bytes_(std::move(bytes)),
        dir_(std::move(dir)),
        name_(std::move(name)),
        permissions_(std::move(permissions)),
        length_(static_cast<int64_t>(bytes_.size())) {}

  platform::Status Close() override { return platform::Ok(); }
  int64_t GetLength() override { return length_; }
  platform::Result<std::optional<ModTime>> GetModTime() override {
    return std::optional<ModTime>();
  }
  std::string GetPermissions() const override { return permissions_; }
  std::string GetSourcePath() const override { return "memory"; }
  std::string GetTargetDir() const override { return dir_; }
  std::string GetTargetName() const override { return name_; }
  std::string GetTargetPath() const override {
    std::string dir = dir_;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return name_;
    return dir == "/" ? "/" + name_ : dir + "/" + name_;
  }
  platform::Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), bytes_.size() - std::min(pos_, bytes_.size()));
    bytes_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }
  platform::Result<int64_t> Seek(int64_t offset, Whence whence) override {
    int64_t base = 0;
    if (whence == Whence::kCurrent) base = static_cast<int64_t>(pos_);
    if (whence == Whence::kEnd) base = static_cast<int64_t>(bytes_.size());
    if (base + offset < 0) return platform::Error("seek: negative position");
    pos_ = static_cast<size_t>(base + offset);
    return base + offset;
  }
  void SetLength(int64_t length) override { length_ = length; }
  platform::Result<size_t> Write(std::string_view data) override {
    bytes_ = std::string(data);
    pos_ = 0;
    length_ = static_cast<int64_t>(bytes_.size());
    return data.size();
  }

 private:
  std::string bytes_;
  std::string dir_;
  std::string name_;
  std::string permissions_;
  int64_t length_;
  size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<CopyableFile> NewMemoryAsset(std::string bytes, std::string target_dir,
                                             std::string target_name, std::string permissions) {
  return std::make_unique<MemoryAsset>(std::move(bytes), std::move(target_dir),
                                       std::move(target_name), std::move(permissions));
}

}  // namespace lindmoor::assets
