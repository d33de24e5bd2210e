// A new file under a name of its own that is either renamed into place whole
// or removed: the one way this program replaces a file, so that a reader of
// the destination sees the old content or the new, never part of one, and a
// failed write leaves the old file as it was.
#pragma once

#include <string>

#include <sys/types.h>

#include "platform/errors/error.h"
#include "platform/io/fd.h"

namespace platform::io {

// What a commit makes durable before it returns.
struct CommitOptions {
  // Flush the file's data before the rename, so that a crash cannot leave
  // the destination's name on a file whose data never reached the disc.
  bool sync_data = false;
  // Flush the directory after the rename, so that the new name itself
  // survives a crash.
  bool sync_directory = false;
};

// Owns a file that it created, open for reading and writing, and its name.
// The file is removed when the owner goes unless it was committed.
// Move-only; not safe for use by two threads at once.
class TempFile {
 public:
  // Creates a file named `prefix` followed by random digits, exclusively
  // (never one that exists, never through a symbolic link), with exactly
  // `mode` from its creation: never wider, and not narrowed by the umask.
  // A prefix in the destination's directory ("dir/name.") keeps the rename
  // on one file system. The error is the system's text alone: the caller
  // wraps it with what it was making.
  static Result<TempFile> Create(const std::string& prefix, mode_t mode);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { (void)Discard(); }

  // The file's name; empty once it was committed or discarded.
  const std::string& Path() const { return path_; }
  // The open descriptor, owned by this; -1 once committed or discarded.
  int Get() const { return fd_.Get(); }

  // Closes the file and renames it over `target`, which is replaced whole:
  // the old target goes only in the rename. Errors name the step and the
  // path ("fsync <file>", "close <file>", "rename <file>", and "open <dir>"
  // or "fsync <dir>" for the directory); after one the file is still owned
  // and removed when the owner goes, except after a failed directory flush,
  // when the rename has been done.
  Status Commit(const std::string& target, CommitOptions options = {});

  // Closes and removes the file now; a file gone already is no error. The
  // error is the system's text alone.
  Status Discard();

 private:
  TempFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Fd fd_;
  std::string path_;
};

}  // namespace platform::io
