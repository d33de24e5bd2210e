// Message digests (SHA-1, SHA-256, SHA-512) computed as the bytes pass, so
// that a download is hashed on its way to disc in constant memory, and in
// one call for short texts such as lock names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::digest {

enum class Algorithm { kSHA1, kSHA256, kSHA512 };

// The algorithm whose hexadecimal digest has this many digits (40, 64, 128).
std::optional<Algorithm> ForHexLength(size_t digits);

// A running digest. Move-only; owns its library context.
class Hasher {
 public:
  static Result<Hasher> New(Algorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  Status Update(std::string_view data);
  // The digest in lower-case hexadecimal. The hasher is spent afterwards.
  Result<std::string> HexFinal();

 private:
  struct Context;
  explicit Hasher(std::unique_ptr<Context> ctx);
  std::unique_ptr<Context> ctx_;
};

// The lower-case hexadecimal digest of `data`.
std::string Hex(Algorithm algorithm, std::string_view data);

}  // namespace platform::digest
