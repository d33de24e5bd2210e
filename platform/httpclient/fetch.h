// Downloads of one file: the body is streamed to a temporary file beside the
// destination, hashed on the way and checked against a digest, flushed to
// disc and only then renamed into place. Whatever fails (transport, status,
// a body cut short, a full disc, a wrong or missing checksum) leaves the
// destination as it was, and what a killed run leaves behind is a temporary
// name that the next run never reads.
//
// Redirects are followed to http and https only, and from https to https
// only; server certificates are verified against the system's roots; the
// environment's proxy is used.
//
// A "file:" URL names a file on this machine, which is not copied: after its
// digest is checked, the destination becomes a symbolic link to it. A
// checksum file may be named by a "file:" URL too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/digest/digest.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace platform::httpclient {

struct Checksum {
  digest::Algorithm algorithm;
  std::string hex;  // lower case
};

struct FetchRequest {
  std::string url;
  std::string destination;
  // The digest the body must have; when absent it is taken from
  // `checksum_url` if given, else the body is not checked.
  std::optional<Checksum> checksum;
  std::optional<std::string> checksum_url;
  // Called when the body starts, with its announced size (0 when unknown)
  // and the writer that stores it; the bytes then go through the writer it
  // returns, which must pass them on. The returned writer is destroyed when
  // the transfer ends. Null: no progress.
  std::function<std::unique_ptr<io::Writer>(int64_t total, io::Writer& store)> on_start;
};

// Splits "URL?checksum=file:CHECKSUM_URL" into the two URLs.
std::pair<std::string, std::optional<std::string>> SplitChecksumQuery(std::string_view url);

// The digest named by a checksum file: its first word, in hexadecimal, of the
// length of the algorithm that the file's name ends in (".sha1", ".sha256",
// ".sha512"), else of any of them.
Result<Checksum> ParseChecksumFile(std::string_view checksum_url, std::string_view text);

// Fetches a short text (a checksum file) of at most `limit` bytes.
Result<std::string> FetchText(const std::string& url, size_t limit = size_t{64} * 1024);

// The status of a HEAD request for `url`, redirects followed.
Result<int> HeadStatus(const std::string& url);

// Fetches request.url into request.destination as described above.
Status FetchFile(const FetchRequest& request);

}  // namespace platform::httpclient
