// The server's reading of request heads and bodies, fed the input in pieces
// whose sizes come from the input's first bytes, as a socket would give them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/httpserver/reader.h"

using platform::httpserver::ReadStep;
using platform::httpserver::RequestReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first four bytes seed the piece sizes; the rest is what the client sent.
  uint32_t seed = 1;
  if (size >= 4) {
    std::memcpy(&seed, data, 4);
    data += 4;
    size -= 4;
  }
  RequestReader reader;
  size_t off = 0;
  bool failed = false;
  while (off < size && !failed) {
    seed = seed * 1103515245u + 12345u;
    // Mostly small pieces, now and then a large one.
    size_t piece = (seed >> 16) % 8 == 0 ? (seed >> 8) % 200000 + 1 : (seed >> 16) % 64 + 1;
    while (piece > 0 && off < size && !failed) {
      auto room = reader.Room();
      if (room.empty()) {
        failed = reader.Next().kind == ReadStep::Kind::kError;
        if (!failed) std::abort();  // no room and no error: the connection would hang
        break;
      }
      size_t n = std::min({piece, room.size(), size - off});
      std::memcpy(room.data(), data + off, n);
      reader.Commit(n);
      off += n;
      piece -= n;
      for (ReadStep step = reader.Next(); step.kind != ReadStep::Kind::kMore;
           step = reader.Next()) {
        if (step.kind == ReadStep::Kind::kError) {
          if (step.status != 400 && step.status != 431) std::abort();
          failed = true;
          break;
        }
        if (step.kind == ReadStep::Kind::kEnd) reader.Resume();
      }
      // A connection's buffer never grows past a head and one read.
      if (reader.Held() > RequestReader::kHeadLimit + 64 * 1024) std::abort();
    }
  }
  return 0;
}
