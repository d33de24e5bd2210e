// What the kinds of asset have in common: where the content comes from, the
// directory and name it gets on the machine, and its permissions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pkg/lindmoor/assets/file.h"

namespace lindmoor::assets {

// The source path of every memory asset; runners test for it.
inline constexpr std::string_view kMemorySource = "memory";

class BaseAsset : public CopyableFile {
 public:
  std::string SourcePath;
  std::string TargetDir;
  std::string TargetName;
  std::string Permissions;
  // Nothing in this program sets or reads it.
  std::string Source;

  std::string GetSourcePath() const override { return SourcePath; }
  std::string GetTargetDir() const override { return TargetDir; }
  std::string GetTargetName() const override { return TargetName; }
  std::string GetPermissions() const override { return Permissions; }
  // TargetDir and TargetName joined with one "/", cleaned.
  std::string GetTargetPath() const override;
  // None: the kinds that have a time say so.
  platform::Result<std::optional<ModTime>> GetModTime() override { return std::nullopt; }

 protected:
  BaseAsset(std::string source_path, std::string target_dir, std::string target_name,
            std::string permissions);

  // The position that a seek to `offset` from `whence` gives within content
  // of `size` bytes; before the start is an error, past the end is not.
  static platform::Result<int64_t> SeekPosition(int64_t pos, int64_t size, int64_t offset,
                                                Whence whence);
  // Reads `bytes` from `pos` on into `buf` and moves `pos`.
  static size_t ReadAt(std::string_view bytes, int64_t& pos, std::span<char> buf);
};

}  // namespace lindmoor::assets
