/*
 * Computes SHA digests through OpenSSL's EVP interface. New creates and starts a context, Update
 * feeds it any number of pieces, and HexFinal closes it and gives it up, after which both refuse
 * to work. Hex runs the same three steps over data that is already in memory.
 */
#include "platform/digest/digest.h"

#include <utility>

#include <openssl/evp.h>

namespace platform::digest {
namespace {

const EVP_MD* Md(Algorithm a) {
  switch (a) {
    case Algorithm::kSHA1:
      return EVP_sha1();
    case Algorithm::kSHA256:
      return EVP_sha256();
    case Algorithm::kSHA512:
      return EVP_sha512();
  }
  // Reached only by a value outside the enumerators.
  return nullptr;
}

}  // namespace

struct Hasher::Context {
  EVP_MD_CTX* md = nullptr;
  // Freeing null does nothing, which covers a context whose allocation failed.
  ~Context() { EVP_MD_CTX_free(md); }
};

std::optional<Algorithm> ForHexLength(size_t digits) {
  // Two digits per byte: 20, 32 and 64 bytes.
  switch (digits) {
    case 40:
      return Algorithm::kSHA1;
    case 64:
      return Algorithm::kSHA256;
    case 128:
      return Algorithm::kSHA512;
    default:
      return std::nullopt;
  }
}

Hasher::Hasher(std::unique_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
// Defaulted here rather than in the class because unique_ptr needs the complete Context to delete
// it.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

Result<Hasher> Hasher::New(Algorithm algorithm) {
  auto ctx = std::make_unique<Context>();
  ctx->md = EVP_MD_CTX_new();
  if (ctx->md == nullptr || EVP_DigestInit_ex(ctx->md, Md(algorithm), nullptr) != 1) {
    return Error("digest: cannot start");
  }
  return Hasher(std::move(ctx));
}

Status Hasher::Update(std::string_view data) {
  // The pointer is null after HexFinal and also in a hasher that was moved from.
  if (!ctx_ || ctx_->md == nullptr) return Error("digest: already finished");
  if (EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1) return Error("digest: update");
  return Ok();
}

Result<std::string> Hasher::HexFinal() {
  if (!ctx_ || ctx_->md == nullptr) return Error("digest: already finished");
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  int ok = EVP_DigestFinal_ex(ctx_->md, out, &n);
  // Released before the outcome is checked, so a failed final step spends the hasher too.
  ctx_.reset();
  if (ok != 1) return Error("digest: final");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size_t{n});
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: the byte 0xa9 becomes "a9".
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 0xf]);
  }
  return hex;
}

std::string Hex(Algorithm algorithm, std::string_view data) {
  // The library fails only when it cannot allocate; the empty text then
  // matches no digest.
  auto h = Hasher::New(algorithm);
  if (!h || !h->Update(data)) return "";
  auto hex = h->HexFinal();
  return hex ? *hex : "";
}

}  // namespace platform::digest
