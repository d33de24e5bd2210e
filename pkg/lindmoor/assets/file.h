// The two file interfaces that the command runners consume: a file to put on
// (or fetch from) a machine, and a file on a machine opened for reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace lindmoor::assets {

using ModTime = std::chrono::system_clock::time_point;

enum class Whence { kStart, kCurrent, kEnd };

class CopyableFile : public platform::io::Reader, public platform::io::Writer {
 public:
  virtual platform::Status Close() = 0;
  // The content's length in bytes.
  virtual int64_t GetLength() = 0;
  // The modification time; none when the asset has none.
  virtual platform::Result<std::optional<ModTime>> GetModTime() = 0;
  // Octal permissions as text, such as "0644".
  virtual std::string GetPermissions() const = 0;
  virtual std::string GetSourcePath() const = 0;
  virtual std::string GetTargetDir() const = 0;
  virtual std::string GetTargetName() const = 0;
  // Target directory and name joined with "/".
  virtual std::string GetTargetPath() const = 0;
  virtual platform::Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  virtual void SetLength(int64_t length) = 0;
};

class ReadableFile : public platform::io::Reader {
 public:
  virtual platform::Status Close() = 0;
  virtual int64_t GetLength() = 0;
  virtual platform::Result<std::optional<ModTime>> GetModTime() = 0;
  virtual std::string GetPermissions() const = 0;
  virtual std::string GetSourcePath() const = 0;
  virtual platform::Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

}  // namespace lindmoor::assets
