#include "libcastwick/cwkutils/copy_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace castwick::cwkutils {

platform::Status CopyFile(const std::string& src, const std::string& dst) {
  platform::io::Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return platform::ErrnoError("open " + src, errno);
  struct stat src_st;
  if (fstat(in.Get(), &src_st) != 0) return platform::ErrnoError("stat " + src, errno);
  // Opening the same file for writing would cut it to nothing before the copy.
  if (!S_ISREG(src_st.st_mode)) return platform::Errorf("copy {}: not a regular file", src);
  struct stat dst_st;
  if (stat(dst.c_str(), &dst_st) == 0) {
    if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) return platform::Ok();
    // Never cut or re-permission a device or anything else that is not a file.
    if (!S_ISREG(dst_st.st_mode)) return platform::Errorf("copy to {}: not a regular file", dst);
  }
  mode_t perm = src_st.st_mode & 07777;
  platform::io::Fd out(
      open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
  if (!out) return platform::ErrnoError("open " + dst, errno);
  struct stat opened;
  if (fstat(out.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return platform::Errorf("copy to {}: not a regular file", dst);
  }
  if (fchmod(out.Get(), perm) != 0) return platform::ErrnoError("chmod " + dst, errno);

  platform::io::FdReader reader(in.Get());
  platform::io::FdWriter writer(out.Get());
  TRY(Wrap(platform::io::Copy(writer, reader), "copy " + src + " to " + dst));
  return Wrap(out.Close(), "close " + dst);
}

}  // namespace castwick::cwkutils
