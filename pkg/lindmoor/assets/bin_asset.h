// An asset whose content is a file embedded in the program. Package
// initialisers make them at start-up, so that a missing, empty or (for
// ".tmpl" files) unparsable embedded file stops the program before it does
// anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/lindmoor/assets/base_asset.h"
#include "platform/embed/embed.h"
#include "platform/errors/error.h"
#include "platform/tmpl/template.h"

namespace lindmoor::assets {

// Its source path is the file's name in the embedded set. The bytes are the
// program's own, read-only: reading and seeking work, writing fails.
class BinAsset : public BaseAsset {
 public:
  platform::Status Close() override { return platform::Ok(); }
  int64_t GetLength() override { return length_; }
  void SetLength(int64_t length) override { length_ = length; }
  platform::Result<size_t> Read(std::span<char> buf) override;
  platform::Result<int64_t> Seek(int64_t offset, Whence whence) override;
  platform::Result<size_t> Write(std::string_view data) override;

  // The embedded set that the content comes from.
  const platform::embed::FileSet& Files() const { return *files_; }
  // Whether the name ends in ".tmpl" and the content parsed as a template.
  bool IsTemplate() const { return template_.has_value(); }
  // The parsed template, or null.
  const platform::tmpl::Template* Template() const { return template_ ? &*template_ : nullptr; }

 private:
  friend platform::Outcome<BinAsset> NewBinAsset(const platform::embed::FileSet& files,
                                                 std::string name, std::string target_dir,
                                                 std::string target_name, std::string permissions);
  BinAsset(const platform::embed::FileSet& files, std::string name, std::string target_dir,
           std::string target_name, std::string permissions);
  platform::Status LoadData();

  const platform::embed::FileSet* files_;
  std::string_view bytes_;
  int64_t pos_ = 0;
  std::optional<platform::tmpl::Template> template_;
  int64_t length_ = 0;
};

// Reads `name` from `files` (parsing it as a template when the name ends in
// ".tmpl", with the function "default" added). The asset is there also with
// an error: a missing file, a parse error, or "NAME is an empty asset".
platform::Outcome<BinAsset> NewBinAsset(const platform::embed::FileSet& files, std::string name,
                                        std::string target_dir, std::string target_name,
                                        std::string permissions);

// NewBinAsset for package initialisers: a failure ends the process at once
// with "Failed to define asset NAME: ERROR" on standard error.
BinAsset MustBinAsset(const platform::embed::FileSet& files, std::string name,
                      std::string target_dir, std::string target_name, std::string permissions);

}  // namespace lindmoor::assets
