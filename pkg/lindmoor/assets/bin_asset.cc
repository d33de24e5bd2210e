#include "pkg/lindmoor/assets/bin_asset.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "pkg/lindmoor/assets/default_value.h"
#include "platform/log/log.h"

namespace lindmoor::assets {

namespace log = platform::log;

namespace {

bool IsTemplateName(std::string_view name) { return name.ends_with(".tmpl"); }

platform::Result<platform::tmpl::Template> ParseTemplate(const std::string& name,
                                                         std::string_view text) {
  platform::tmpl::Options options;
  options.funcs.emplace("default", defaultValue);
  return platform::tmpl::Template::Parse(name, text, std::move(options));
}

}  // namespace

BinAsset::BinAsset(const platform::embed::FileSet& files, std::string name, std::string target_dir,
                   std::string target_name, std::string permissions)
    : BaseAsset(std::move(name), std::move(target_dir), std::move(target_name),
                std::move(permissions)),
      files_(&files) {}

platform::Status BinAsset::LoadData() {
  TRY(std::string_view bytes, files_->ReadFile(SourcePath));
  if (IsTemplateName(SourcePath)) {
    TRY(template_, ParseTemplate(SourcePath, bytes));
  }
  bytes_ = bytes;
  pos_ = 0;
  length_ = static_cast<int64_t>(bytes.size());
  if (log::V(1)) log::Info("Created asset {} with {} bytes", SourcePath, length_);
  if (length_ == 0) return platform::Errorf("{} is an empty asset", SourcePath);
  return platform::Ok();
}

platform::Result<size_t> BinAsset::Read(std::span<char> buf) { return ReadAt(bytes_, pos_, buf); }

platform::Result<int64_t> BinAsset::Seek(int64_t offset, Whence whence) {
  TRY(pos_, SeekPosition(pos_, static_cast<int64_t>(bytes_.size()), offset, whence));
  return pos_;
}

platform::Result<size_t> BinAsset::Write(std::string_view) {
  return platform::Errorf("write {}: an embedded file cannot be written", SourcePath);
}

platform::Outcome<BinAsset> NewBinAsset(const platform::embed::FileSet& files, std::string name,
                                        std::string target_dir, std::string target_name,
                                        std::string permissions) {
  BinAsset asset(files, std::move(name), std::move(target_dir), std::move(target_name),
                 std::move(permissions));
  platform::Status loaded = asset.LoadData();
  std::optional<platform::Error> error;
  if (!loaded) error = std::move(loaded).error();
  return {std::move(asset), std::move(error)};
}

BinAsset MustBinAsset(const platform::embed::FileSet& files, std::string name,
                      std::string target_dir, std::string target_name, std::string permissions) {
  auto made = NewBinAsset(files, name, std::move(target_dir), std::move(target_name),
                          std::move(permissions));
  if (made.error) {
    log::Flush();
    fmt::print(stderr, "Failed to define asset {}: {}\n", name, *made.error);
    (void)std::fflush(stderr);
    std::_Exit(1);
  }
  return std::move(made.value);
}

}  // namespace lindmoor::assets
