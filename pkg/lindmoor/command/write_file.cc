#include "pkg/lindmoor/command/write_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/io/fd.h"

namespace lindmoor::command {

platform::Status writeFile(const std::string& path, assets::CopyableFile& f, mode_t perms) {
  int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perms);
  if (raw < 0) return platform::Error::Wrap("create", platform::ErrnoError("open " + path, errno));
  platform::io::Fd fd(raw);
  platform::io::FdWriter out(fd.Get());
  TRY(size_t n, platform::Wrap(platform::io::Copy(out, f), "copy"));
  int64_t length = f.GetLength();
  if (static_cast<int64_t>(n) != length) {
    return platform::Errorf("{}: expected to write {} bytes, but wrote {} instead", path, length,
                            n);
  }
  // The mode given at creation passed through the umask; this one does not.
  if (::fchmod(fd.Get(), perms) != 0) {
    return platform::Error::Wrap("chmod", platform::ErrnoError("chmod " + path, errno));
  }
  return fd.Close();
}

}  // namespace lindmoor::command
