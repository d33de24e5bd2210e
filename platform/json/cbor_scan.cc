#include "platform/json/cbor_scan.h"

#include <limits>
#include <vector>

namespace platform::json {
namespace {

enum class Kind : uint8_t {
  kTop,  // the one item of the input
  kArray,
  kMap,     // counts keys and values alike
  kTag,     // one tagged item
  kChunks,  // the pieces of a string of indefinite length
};

struct Frame {
  Kind kind;
  bool indefinite;
  uint8_t chunk_type;  // kChunks: the major type its pieces must have
  uint64_t left;       // definite: items still to come; indefinite: items seen
};

void ItemDone(Frame& f) {
  if (f.indefinite) {
    ++f.left;
  } else {
    --f.left;
  }
}

}  // namespace

Status ScanCBOR(std::span<const uint8_t> b, int max_depth) {
  const size_t size = b.size();
  std::vector<Frame> open;
  open.reserve(static_cast<size_t>(max_depth > 0 ? max_depth : 0) + 2);
  open.push_back(Frame{Kind::kTop, false, 0, 1});
  int depth = 0;  // arrays, maps and tags open
  size_t pos = 0;
  auto eof = [&] { return Errorf("cbor: unexpected end of input at byte {}", size); };

  while (true) {
    Frame& f = open.back();
    if (!f.indefinite && f.left == 0) {
      if (f.kind == Kind::kTop) break;
      if (f.kind != Kind::kChunks) --depth;
      open.pop_back();
      ItemDone(open.back());
      continue;
    }
    if (pos == size) return eof();
    const size_t at = pos;
    const uint8_t initial = b[pos++];
    const uint8_t major = initial >> 5;
    const uint8_t info = initial & 0x1f;

    if (initial == 0xff) {  // the break that ends an indefinite length
      if (!f.indefinite) return Errorf("cbor: unexpected break at byte {}", at);
      if (f.kind == Kind::kMap && f.left % 2 != 0) {
        return Errorf("cbor: map ends after a key without its value at byte {}", at);
      }
      if (f.kind != Kind::kChunks) --depth;
      open.pop_back();
      ItemDone(open.back());
      continue;
    }
    if (f.kind == Kind::kChunks && (major != f.chunk_type || info == 31)) {
      return Errorf(
          "cbor: a piece of a string of indefinite length is not a string of the same type and a "
          "definite length at byte {}",
          at);
    }

    uint64_t arg = info;
    if (info >= 24 && info <= 27) {
      const size_t n = size_t{1} << (info - 24);
      if (n > size - pos) return eof();
      arg = 0;
      for (size_t i = 0; i < n; ++i) arg = (arg << 8) | b[pos++];
    } else if (info >= 28 && info <= 30) {
      return Errorf("cbor: reserved additional information {} at byte {}", info, at);
    } else if (info == 31 && (major == 0 || major == 1 || major == 6 || major == 7)) {
      return Errorf("cbor: indefinite length for major type {} at byte {}", major, at);
    }

    auto open_level = [&](Kind kind, bool indefinite, uint64_t left) -> Status {
      if (depth >= max_depth) {
        return Errorf("json: value nested deeper than {} levels", max_depth);
      }
      ++depth;
      open.push_back(Frame{kind, indefinite, 0, left});
      return Ok();
    };

    switch (major) {
      case 0:
        ItemDone(f);
        break;
      case 1:
        // -1 - arg must fit in 64 signed bits.
        if (arg > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return Errorf("cbor: negative integer below -2^63 at byte {}", at);
        }
        ItemDone(f);
        break;
      case 2:
      case 3:
        if (info == 31) {
          open.push_back(Frame{Kind::kChunks, true, major, 0});
        } else {
          if (arg > size - pos) return eof();
          pos += static_cast<size_t>(arg);
          ItemDone(f);
        }
        break;
      case 4:
      case 5: {
        const Kind kind = major == 4 ? Kind::kArray : Kind::kMap;
        if (info == 31) {
          TRY(open_level(kind, true, 0));
          break;
        }
        // Each item takes at least one byte: more than are left cannot come.
        const uint64_t per = major == 5 ? 2 : 1;
        if (arg > (size - pos) / per) return eof();
        TRY(open_level(kind, false, arg * per));
        break;
      }
      case 6:
        TRY(open_level(Kind::kTag, false, 1));
        break;
      default:  // 7: simple values and floats, whose bytes were read above
        ItemDone(f);
        break;
    }
  }
  if (pos != size) return Errorf("cbor: {} bytes after the data item", size - pos);
  return Ok();
}

}  // namespace platform::json
