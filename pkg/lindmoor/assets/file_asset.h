// An asset whose content is a file on this machine.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/lindmoor/assets/base_asset.h"
#include "platform/io/fd.h"

namespace lindmoor::assets {

// Owns the open file, closed by Close or at destruction. Reading covers the
// size the file had when the asset was made, even if it grows later; length
// and time are asked of the file system at each call. The first Write
// reopens the file for reading and writing (creating it with exactly the
// asset's permissions, whatever the umask, when it is gone) and writes from its start on; later
// writes follow. One thread at a time.
class FileAsset : public BaseAsset {
 public:
  FileAsset(FileAsset&&) noexcept = default;
  FileAsset& operator=(FileAsset&&) noexcept = default;

  platform::Status Close() override;
  // The source's size now; 0 (and an error entry in the log) when it cannot
  // be read.
  int64_t GetLength() override;
  // Cuts or extends the source file; a failure is only logged.
  void SetLength(int64_t length) override;
  platform::Result<std::optional<ModTime>> GetModTime() override;
  platform::Result<size_t> Read(std::span<char> buf) override;
  platform::Result<int64_t> Seek(int64_t offset, Whence whence) override;
  platform::Result<size_t> Write(std::string_view data) override;

 private:
  friend platform::Result<FileAsset> NewFileAsset(std::string source, std::string target_dir,
                                                  std::string target_name, std::string permissions);
  FileAsset(std::string source, std::string target_dir, std::string target_name,
            std::string permissions, platform::io::Fd file, int64_t limit);

  platform::io::Fd file_;
  int64_t limit_ = 0;  // what the reader covers
  int64_t pos_ = 0;    // the reader's position
  bool writing_ = false;
};

// Opens `source` for an asset placed at the target directory and name. An
// empty file is allowed, with a warning.
platform::Result<FileAsset> NewFileAsset(std::string source, std::string target_dir,
                                         std::string target_name, std::string permissions);

}  // namespace lindmoor::assets
