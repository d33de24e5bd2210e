/*
 * Fetches texts and files over http and https with libcurl, and turns "file:" sources into
 * symbolic links. Perform runs one transfer; libcurl hands the body to OnBody, which has Start
 * check the status once and then passes the bytes to a bounded string or to a writer. Both share a
 * Transfer, which also carries the cause of a failure from the callback back to Perform. FetchFile
 * settles the checksum first, then either links a local source or streams into a temporary file.
 * The destination changes only by the rename at the very end.
 */
#include "platform/httpclient/fetch.h"

#include <cerrno>
#include <charconv>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/httpclient/client.h"
#include "platform/httpclient/redirect.h"
#include "platform/io/fd.h"
#include "platform/io/temp_file.h"

namespace platform::httpclient {
namespace {

// Frees the handle on every return path once a unique_ptr owns it.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// What every download asks of the library: the web protocols only, also
// after a redirect, and from https to https only; verified certificates; no signals; a stalled
// transfer ends instead of hanging for ever.
void Configure(CURL* c, const std::string& url, char* error_text) {
  // libcurl keeps this pointer and writes its message there, so the buffer must hold
  // CURL_ERROR_SIZE bytes and stay valid while the transfer runs.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(url));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // The two settings work as a pair: less than 1 byte per second over 120 seconds ends the
  // transfer. There is no limit on the total time, so a large download may take as long as it
  // needs while bytes keep coming.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
}

// After redirects this is the status of the last response; it stays 0 if none was received.
long StatusCode(CURL* c) {
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// The transfer's state, seen by the body callback.
struct Transfer {
  CURL* curl = nullptr;
  std::string url;
  // Makes the status check and the on_start call happen once per transfer, however many pieces the
  // body has.
  bool started = false;
  // The callback can tell libcurl only to stop, so the real cause is kept here for Perform to
  // return.
  std::optional<Error> failure;
  // FetchText
  std::string* text = nullptr;
  size_t limit = 0;
  // FetchFile
  const FetchRequest* request = nullptr;
  // Must be set whenever `text` is null, since OnBody then writes here or through `progress`.
  io::Writer* store = nullptr;
  std::unique_ptr<io::Writer> progress;
};

// Called for each piece of the body, and once more by Perform. Only the first call can fail: it
// records the failure, the transfer stops, and Perform looks at the failure before it would call
// this again.
bool Start(Transfer& t) {
  if (t.started) return true;
  t.started = true;
  long code = StatusCode(t.curl);
  if (code != 200) {
    t.failure = Errorf("GET {}: bad response code: {}", t.url, code);
    return false;
  }
  if (t.request != nullptr && t.request->on_start) {
    // libcurl gives -1 for an unknown length, which is passed on as 0, the value on_start takes
    // for unknown.
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.progress = t.request->on_start(length > 0 ? length : 0, *t.store);
  }
  return true;
}

// Any return value other than the number of bytes offered makes libcurl abort the transfer, so 0
// means stop, with the cause in `failure`.
size_t OnBody(char* data, size_t size, size_t n, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  std::string_view bytes(data, size * n);
  if (!Start(*t)) return 0;
  if (t->text != nullptr) {
    // Checked before appending, so the text never grows past the limit: with 65000 bytes held and
    // a limit of 65536, a piece of 600 is refused whole.
    if (t->text->size() + bytes.size() > t->limit) {
      t->failure = Errorf("GET {}: answer longer than {} bytes", t->url, t->limit);
      return 0;
    }
    t->text->append(bytes);
    return bytes.size();
  }
  // Without a progress writer the bytes go straight to the store. With one, they reach the file
  // and the hash only because that writer passes them on.
  io::Writer& to = t->progress ? *t->progress : *t->store;
  if (auto w = to.Write(bytes); !w) {
    t->failure = std::move(w).error();
    return 0;
  }
  return bytes.size();
}

// The handle is freed on return, so t.curl must not be used afterwards.
Status Perform(Transfer& t) {
  Init();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Error("download: cannot start the client");
  char error_text[CURL_ERROR_SIZE] = {};
  t.curl = curl.get();
  Configure(t.curl, t.url, error_text);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(t.curl);
  // Comes before the test of rc, because a stop from the callback shows there only as a general
  // write error.
  if (t.failure) return std::move(*t.failure);
  if (rc != CURLE_OK) {
    return Errorf("GET {}: {}", t.url, error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
  }
  // OnBody is never called without body bytes, so the status is checked here; otherwise an empty
  // 404 would pass as success. After a body this call returns at once.
  if (!Start(t)) return std::move(*t.failure);  // an empty body
  return Ok();
}

// Stores the body in the temporary file and hashes what it stores.
class HashingStore : public io::Writer {
 public:
  HashingStore(int fd, std::optional<digest::Hasher> hasher)
      : file_(fd), hasher_(std::move(hasher)) {}
  Result<size_t> Write(std::string_view data) override {
    TRY(file_.Write(data));
    // Reached only if the file took the bytes, since TRY returns on a failed write.
    if (hasher_) TRY(hasher_->Update(data));
    return data.size();
  }
  // Holds a value exactly when the request has a checksum. It is given by reference so that
  // FetchFile can finish the digest after the last write.
  std::optional<digest::Hasher>& Hasher() { return hasher_; }

 private:
  io::FdWriter file_;
  std::optional<digest::Hasher> hasher_;
};

// A unique name beside the destination: on the same file system, so the
// rename is atomic, and never one that another run is writing.
Result<io::TempFile> CreateBeside(const std::string& destination, mode_t mode) {
  return Wrap(io::TempFile::Create(destination + ".download.", mode),
              "create " + destination + ".download.XXXXXX");
}

bool IsHex(std::string_view s) {
  // The search finds nothing wrong in an empty string, so that case is excluded separately.
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

constexpr std::string_view kFileScheme = "file://";

bool IsFileURL(std::string_view url) { return url.starts_with(kFileScheme); }

// The local path that a "file:" URL names ("file:///p" or
// "file://localhost/p"), with its %XX escapes decoded.
Result<std::string> LocalPath(std::string_view url) {
  // The caller must have checked IsFileURL, as the scheme is cut off unseen.
  std::string_view rest = url.substr(kFileScheme.size());
  // Only the host is removed and the slash stays, so "localhost/p" becomes "/p". Another host
  // leaves a name without a leading slash, which the next line refuses.
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (!rest.starts_with('/')) return Errorf("{}: not a path on this machine", url);
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // At the end of the text this yields fewer than two characters, so a final "%6" fails the size
    // check. "%63" gives 0x63, the letter c. A zero is refused because it would end the path early
    // where it is passed as a C string.
    std::string_view hex = rest.substr(i + 1, 2);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (hex.size() != 2 || ec != std::errc() || end != hex.data() + 2 || value == 0) {
      return Errorf("{}: bad escape in the path", url);
    }
    path += static_cast<char>(value);
    i += 2;
  }
  return path;
}

// Opens a local file for reading; it must be a plain file.
Result<io::Fd> OpenLocal(const std::string& path) {
  io::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ErrnoError("open " + path, errno);
  struct stat st {};
  // Asks the open descriptor and not the path, so the answer is about the very file that will be
  // read.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Errorf("{} is not a file", path);
  return fd;
}

// Calls `each` with the file's content piece by piece.
Status ReadLocal(const std::string& path, const std::function<Status(std::string_view)>& each) {
  TRY(io::Fd fd, OpenLocal(path));
  std::vector<char> buf(size_t{64} * 1024);
  for (;;) {
    ssize_t n = read(fd.Get(), buf.data(), buf.size());
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("read " + path, errno);
    if (n == 0) return Ok();
    TRY(each(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

// A local source is not copied: once its digest is checked, the
// destination becomes a symbolic link to it, put in place by a rename.
Status LinkLocalFile(const FetchRequest& request, const std::optional<Checksum>& checksum) {
  TRY(std::string source, LocalPath(request.url));
  if (checksum) {
    TRY(auto hasher, digest::Hasher::New(checksum->algorithm));
    TRY(ReadLocal(source, [&](std::string_view piece) { return hasher.Update(piece); }));
    TRY(auto got, hasher.HexFinal());
    if (got != checksum->hex) {
      return Errorf("checksums did not match for {}: expected {}, got {}", request.url,
                    checksum->hex, got);
    }
  } else {
    // Opened only to show that the source exists and is a plain file; otherwise the link could
    // point at nothing.
    TRY(OpenLocal(source));
  }
  // The link takes the temporary file's name, which is then removed on
  // every way out but the rename.
  TRY(io::TempFile temp, CreateBeside(request.destination, 0600));
  // symlink fails if the name already exists, so the placeholder file has to go first.
  if (unlink(temp.Path().c_str()) != 0) return ErrnoError("remove " + temp.Path(), errno);
  if (symlink(source.c_str(), temp.Path().c_str()) != 0) {
    return ErrnoError("link " + temp.Path(), errno);
  }
  return temp.Commit(request.destination, {.sync_directory = true});
}

}  // namespace

// "A?checksum=file:B" gives "A" and "B". The first match splits the text, and without one the
// whole URL is returned with no second part.
std::pair<std::string, std::optional<std::string>> SplitChecksumQuery(std::string_view url) {
  static constexpr std::string_view kQuery = "?checksum=file:";
  size_t at = url.find(kQuery);
  if (at == std::string_view::npos) return {std::string(url), std::nullopt};
  return {std::string(url.substr(0, at)), std::string(url.substr(at + kQuery.size()))};
}

Result<Checksum> ParseChecksumFile(std::string_view checksum_url, std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  // A text of nothing but white space gives an empty word, which IsHex refuses below.
  std::string_view word = begin == std::string_view::npos ? "" : text.substr(begin);
  word = word.substr(0, word.find_first_of(" \t\r\n"));
  std::optional<digest::Algorithm> want;
  if (checksum_url.ends_with(".sha1")) want = digest::Algorithm::kSHA1;
  if (checksum_url.ends_with(".sha256")) want = digest::Algorithm::kSHA256;
  if (checksum_url.ends_with(".sha512")) want = digest::Algorithm::kSHA512;
  // The number of digits picks the algorithm, 40 for SHA-1 and 64 for SHA-256, and must agree with
  // the ending of the name if that is a known one. So 40 digits in a ".sha256" file are an error
  // and not a SHA-1 check.
  auto found = digest::ForHexLength(word.size());
  if (!IsHex(word) || !found || (want && *want != *found)) {
    return Errorf("checksum file {}: no digest in it", checksum_url);
  }
  std::string hex(word);
  // The digests are later compared as plain strings, so upper-case digits would never match. The
  // cast is needed because tolower is undefined for negative values.
  for (char& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return Checksum{*found, std::move(hex)};
}

Result<std::string> FetchText(const std::string& url, size_t limit) {
  std::string text;
  if (IsFileURL(url)) {
    TRY(std::string path, LocalPath(url));
    TRY(ReadLocal(path, [&](std::string_view piece) -> Status {
      if (text.size() + piece.size() > limit) {
        return Errorf("{}: longer than {} bytes", url, limit);
      }
      text.append(piece);
      return Ok();
    }));
    return text;
  }
  Transfer t;
  t.url = url;
  t.text = &text;
  t.limit = limit;
  TRY(Perform(t));
  return text;
}

// Does without Transfer and Start because any status is a valid result here, 404 included. Only a
// transfer that fails is an error.
Result<int> HeadStatus(const std::string& url) {
  Init();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Error("download: cannot start the client");
  char error_text[CURL_ERROR_SIZE] = {};
  Configure(curl.get(), url, error_text);
  // Makes the request a HEAD, so libcurl does not wait for the body that a Content-Length may
  // announce.
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    return Errorf("HEAD {}: {}", url, error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
  }
  return static_cast<int>(StatusCode(curl.get()));
}

Status FetchFile(const FetchRequest& request) {
  std::optional<Checksum> checksum = request.checksum;
  // A digest given in the request wins over the URL. Fetching the checksum before anything else
  // means that a missing or malformed one fails before the body is requested or a temporary file
  // exists.
  if (!checksum && request.checksum_url) {
    TRY(auto text, FetchText(*request.checksum_url));
    TRY(checksum, ParseChecksumFile(*request.checksum_url, text));
  }
  if (IsFileURL(request.url)) return LinkLocalFile(request, checksum);
  std::optional<digest::Hasher> hasher;
  if (checksum) {
    TRY(hasher, digest::Hasher::New(checksum->algorithm));
  }

  // The rename keeps the mode, so this is the mode of the finished file.
  TRY(io::TempFile temp, CreateBeside(request.destination, 0644));
  HashingStore store(temp.Get(), std::move(hasher));
  Transfer t;
  t.url = request.url;
  t.request = &request;
  t.store = &store;
  Status done = Perform(t);
  t.progress.reset();  // the progress display ends whatever the outcome
  TRY(done);
  if (checksum) {
    TRY(auto got, store.Hasher()->HexFinal());
    if (got != checksum->hex) {
      return Errorf("checksums did not match for {}: expected {}, got {}", request.url,
                    checksum->hex, got);
    }
  }
  // Syncing the data before the rename keeps a crash from leaving the new name on a file whose
  // content never reached the disc.
  return temp.Commit(request.destination, {.sync_data = true, .sync_directory = true});
}

}  // namespace platform::httpclient
