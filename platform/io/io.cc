/*
 * Moves a stream through one 32 KiB stack buffer, so memory use stays fixed whatever the stream's
 * length.
 */
#include "platform/io/io.h"

#include <array>

namespace platform::io {

Result<size_t> Copy(Writer& dst, Reader& src) {
  std::array<char, size_t{32} * 1024> buf;
  size_t total = 0;
  while (true) {
    TRY(size_t n, src.Read(buf));
    if (n == 0) return total;
    TRY(dst.Write(std::string_view(buf.data(), n)));
    total += n;
  }
}

}  // namespace platform::io
