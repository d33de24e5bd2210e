/*
 * Finds the latest boot image release, downloads it and hands out copies to machines. B2dUtils
 * makes the decisions: it compares the version inside the shared image with the release tag, and
 * fetches a new image when they differ. HTTPReleaseGetter turns an API address into a tag, then a
 * download address, then a file that is renamed into place; DiscImage reads the version from the
 * image itself. The API token and the table of releases with a known issue are process-wide and
 * sit behind one mutex.
 */
#include "libcastwick/cwkutils/b2d.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libcastwick/cwkutils/copy_file.h"
#include "libcastwick/cwkutils/progress.h"
#include "libcastwick/log/log.h"
#include "platform/httpclient/client.h"
#include "platform/io/fd.h"
#include "platform/io/temp_file.h"
#include "platform/json/json.h"
#include "platform/text/quote.h"

namespace castwick::cwkutils {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;

// The code host's API host, and the web host its downloads are served from.
constexpr char kAPIHost[] = "api.github.com";
constexpr char kWebHost[] = "github.com";
// The library's version: a release candidate asks for every release, since
// the latest-release endpoint skips pre-releases.
constexpr char kLibraryVersion[] = "dev";
constexpr char kAUFSIssue[] = "https://github.com/moby/moby/issues?q=aufs+boot2docker+1.9.1";

// Guards the token and the building of the table. The table is read without the lock, which works
// because nothing changes it once it is built.
std::mutex settings_mu;
std::map<std::string, std::string>* aufs_versions = nullptr;  // built by Init
std::string api_token;                                        // guarded by settings_mu

// Hands back a copy, so the lock is not held while a request runs.
std::string Token() {
  std::lock_guard lock(settings_mu);
  return api_token;
}

Error GitHubAPIResponseError() {
  return Error(
      "failure getting a version tag from the Github API response (are you getting rate "
      "limited by Github?)");
}

// The release lookup and the image download; nothing else in the library
// follows a redirect. The lookup's answer is a release record or a page of
// them, some tens of KiB; the download is streamed to a file.
platform::httpclient::Client DownloadClient() {
  platform::httpclient::Options opts;
  opts.proxy_from_environment = true;
  opts.max_redirects = kMaxRedirects;
  opts.max_body = kMaxReleaseAnswer;
  return platform::httpclient::Client(std::move(opts));
}

// A tag goes into the download address as one path segment and into the
// log: only plain version text can do both unchanged ("v1.9.1",
// "v19.03.12-rc1+build_2"). A slash, a dot segment, "?" or "#" would make the
// address name another file, and a control character would reach the console.
bool PlainVersionText(std::string_view tag) {
  // Dots pass the loop below, so these two segments have to be refused by name. An empty tag would
  // pass; GetReleaseTag turns it away before calling here.
  if (tag == "." || tag == "..") return false;
  for (char c : tag) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '+' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// NUL counts as blank, so an identifier padded with zero bytes is trimmed like one padded with
// spaces.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

class HTTPReleaseGetter : public ReleaseGetter {
 public:
  explicit HTTPReleaseGetter(std::string default_api) : default_api_(std::move(default_api)) {}

  std::string Filename() const override { return kImageFilename; }

  // Asks the release API for a tag and checks it before anyone puts it into an address or a log
  // line. An empty address means the default API.
  Result<std::string> GetReleaseTag(const std::string& api_url) override {
    std::string url = api_url.empty() ? default_api_ : api_url;
    // The version "dev" contains no "rc", so the address gets "/latest" and the answer is a single
    // object. A version with "rc" would ask for the whole list and take its first entry.
    bool one = std::string_view(kLibraryVersion).find("rc") == std::string_view::npos;
    if (one) url += "/latest";
    platform::httpclient::Request req;
    req.url = url;
    // The token is read anew for each lookup, so a change takes effect with the next one.
    if (std::string token = Token(); !token.empty()) {
      req.headers.emplace_back("Authorization", "token " + token);
    }
    TRY(platform::httpclient::Response resp, DownloadClient().Do(req));
    TRY(nlohmann::json j, Wrap(platform::json::Parse(resp.body), "decode release answer"));
    const nlohmann::json* release = &j;
    if (!one) {
      if (!j.is_array()) return Error("decode release answer: not a list");
      if (j.empty()) return GitHubAPIResponseError();
      release = &j.front();
    }
    if (!release->is_object()) return Error("decode release answer: not an object");
    auto tag = release->find("tag_name");
    // A missing, null or empty tag gives the rate limit hint, while a tag of another type is
    // reported as a decoding failure.
    if (tag == release->end() || tag->is_null()) return GitHubAPIResponseError();
    if (!tag->is_string()) return Error("decode release answer: tag_name is not a text");
    std::string text = tag->get<std::string>();
    if (text.empty()) return GitHubAPIResponseError();
    if (!PlainVersionText(text)) {
      return platform::Errorf(
          "decode release answer: the tag {} is not plain version text (letters, digits, '.', "
          "'-', '+' and '_')",
          platform::text::Quote(text));
    }
    return text;
  }

  // Takes the address apart, looks up the tag and builds the web download path. Owner o,
  // repository r and tag v1.9.1 give /o/r/releases/download/v1.9.1/boot2docker.iso on the web
  // host. An address without the /repos/ part does not match and comes back without a request.
  Result<std::string> GetReleaseURL(const std::string& address) override {
    std::string url = address.empty() ? default_api_ : address;
    // The match is not anchored, so text after "/releases" is accepted too. The optional "/api/v3"
    // is captured but left out of the result.
    static const RE2 kPattern("(https?)://([^/]+)(/api/v3)?/repos/([^/]+)/([^/]+)/releases");
    std::string scheme, host, api, owner, repo;
    if (!RE2::PartialMatch(url, kPattern, &scheme, &host, &api, &owner, &repo)) return url;
    // Any other host keeps its name, so API and downloads are then expected on the same one.
    if (host == kAPIHost) host = kWebHost;
    TRY(std::string tag, GetReleaseTag(url));
    log::Infof("Latest release for {}/{}/{} is {}", host, owner, repo, platform::text::Quote(tag));
    // A known issue leads to a warning and nothing more; the address is still returned.
    const auto& bugs = AUFSBugB2DVersions();
    if (auto it = bugs.find(tag); it != bugs.end()) {
      log::Warnf(
          "\nBoot2Docker {} has a known issue with AUFS.\nSee here for more details: {}\n"
          "Consider specifying another storage driver (e.g. 'overlay') using "
          "'--engine-storage-driver' instead.\n",
          tag, it->second);
    }
    return fmt::format("{}://{}/{}/{}/releases/download/{}/{}", scheme, host, owner, repo, tag,
                       Filename());
  }

  Status Download(const std::string& dir, const std::string& file,
                  const std::string& url) override {
    std::string scheme;
    std::string local = url;
    if (size_t sep = url.find("://"); sep != std::string::npos) {
      scheme = url.substr(0, sep);
      if (scheme == "file") local = url.substr(sep + 3);
    }
    // Beside the target and readable by the owner only, removed on every way
    // out but the rename. A removal that fails is only warned about: the
    // download's own outcome is what counts.
    TRY(auto tmp, Wrap(platform::io::TempFile::Create(dir + "/" + file + ".tmp", 0600),
                       "create temporary file in " + dir));
    // Declared after tmp, so it is destroyed first, while tmp can still be discarded and a failure
    // logged.
    struct RemoveOrWarn {
      platform::io::TempFile& file;
      ~RemoveOrWarn() {
        if (auto gone = file.Discard(); !gone) log::Warnf("Error removing file: {}", gone.error());
      }
    } remove_or_warn{tmp};
    platform::io::FdWriter dst(tmp.Get());
    if (scheme.empty() || scheme == "file") {
      platform::io::Fd src(open(local.c_str(), O_RDONLY | O_CLOEXEC));
      if (!src) return platform::ErrnoError("open " + local, errno);
      platform::io::FdReader reader(src.Get());
      TRY(platform::io::Copy(dst, reader));
    } else {
      platform::io::FdWriter stdout_writer(1);
      std::optional<WriterWithProgress> progress;
      auto on_head = [&](const platform::httpclient::Response& head,
                         std::optional<int64_t> length) -> Status {
        // An answer outside 200 to 299 ends the download with its status, before a progress writer
        // exists to pass an error page into the temporary file.
        if (head.status_code < 200 || head.status_code > 299) {
          return platform::Errorf("download {}: {}", url, head.status);
        }
        progress.emplace(dst, stdout_writer, length);
        return platform::Ok();
      };
      // The progress writer exists only once the head was accepted.
      class Forward : public platform::io::Writer {
       public:
        explicit Forward(std::optional<WriterWithProgress>& p) : p_(p) {}
        // Dereferences the optional unchecked, so it relies on on_head having succeeded before the
        // first body byte arrives.
        Result<size_t> Write(std::string_view data) override { return p_->Write(data); }

       private:
        std::optional<WriterWithProgress>& p_;
      } forward(progress);
      platform::httpclient::Request req;
      req.url = url;
      auto resp = DownloadClient().Stream(req, on_head, forward);
      // Closed before the result is looked at, so the progress display also ends when the transfer
      // breaks off. It is empty if the head was refused or never came.
      if (progress) progress->Close();
      if (!resp) return std::move(resp).error();
    }
    // The old target goes only in the rename, so it stays whole until the
    // new one is.
    return tmp.Commit(dir + "/" + file, {.sync_data = true});
  }

 private:
  std::string default_api_;
};

// An image file on disc, known by its path; each call looks at the file again, so a replaced image
// is noticed.
class DiscImage : public ISO {
 public:
  explicit DiscImage(std::string path) : path_(std::move(path)) {}
  bool Exists() const override {
    struct stat st;
    // Only a missing file counts as absent. Another failure, such as a denied directory, counts as
    // present and shows up later when the version is read.
    return stat(path_.c_str(), &st) == 0 || errno != ENOENT;
  }
  std::string Path() const override { return path_; }
  Result<std::string> Version() const override {
    platform::io::Fd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return platform::ErrnoError("open " + path_, errno);
    char buf[kVolumeIDLength];
    // The read covers bytes 32808 to 32839, so a file shorter than 32840 bytes gives a short count
    // and is refused below.
    ssize_t n = pread(fd.Get(), buf, sizeof buf, kVolumeIDOffset);
    if (n < 0) return platform::ErrnoError("read " + path_, errno);
    if (n != kVolumeIDLength) return platform::Errorf("read {}: unexpected end of file", path_);
    std::string_view id(buf, sizeof buf);
    while (!id.empty() && IsWhite(id.front())) id.remove_prefix(1);
    while (!id.empty() && IsWhite(id.back())) id.remove_suffix(1);
    // In "Boot2Docker-v1.9.1" the prefix is found at 11, and the text from 12 on is "v1.9.1".
    // Keeping the "v" lets the result be compared with a release tag directly.
    size_t at = id.find("-v");
    if (at == std::string_view::npos) {
      return platform::Errorf("Did not find prefix {} in version string",
                              platform::text::Quote("-v"));
    }
    std::string version(id.substr(at + 1));
    log::Debug("local Boot2Docker ISO version: ", version);
    return version;
  }

 private:
  std::string path_;
};

// One path component that stays inside its parent.
bool PlainName(const std::string& name) {
  // The length 2 is spelled out because the set includes a NUL, where a plain literal would end.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace

ReleaseGetter::~ReleaseGetter() = default;
ISO::~ISO() = default;

void Init() {
  std::lock_guard lock(settings_mu);
  // Builds the table on the first call; later calls change nothing.
  if (aufs_versions == nullptr) {
    aufs_versions = new std::map<std::string, std::string>{{"v1.9.1", kAUFSIssue}};
  }
}

// Runs Init itself, so it works whether or not main has done so. The table is not freed, so the
// reference stays valid.
const std::map<std::string, std::string>& AUFSBugB2DVersions() {
  Init();
  return *aufs_versions;
}

void SetGithubAPIToken(std::string token) {
  std::lock_guard lock(settings_mu);
  api_token = std::move(token);
}

std::unique_ptr<ReleaseGetter> NewReleaseGetter(std::string default_api) {
  return std::make_unique<HTTPReleaseGetter>(std::move(default_api));
}
std::unique_ptr<ISO> NewISO(std::string path) {
  return std::make_unique<DiscImage>(std::move(path));
}

// The parameters are moved from, so the cache path is built from the member store_path_, which is
// declared before it. iso_ is declared before img_cache_path_, so it has to wait for the body.
B2dUtils::B2dUtils(std::string store_path, std::string default_api)
    : default_api_(default_api),
      release_getter_(NewReleaseGetter(std::move(default_api))),
      store_path_(std::move(store_path)),
      img_cache_path_(store_path_ + "/cache") {
  iso_ = NewISO(img_cache_path_ + "/" + kImageFilename);
}

Status B2dUtils::DownloadISO(const std::string& dir, const std::string& file,
                             const std::string& url) {
  log::Infof("Downloading {} from {}...", iso_->Path(), url);
  return release_getter_->Download(dir, file, url);
}

// Takes the address as it is, with no release lookup, and replaces the shared image.
Status B2dUtils::DownloadISOFromURL(const std::string& url) {
  return DownloadISO(img_cache_path_, release_getter_->Filename(), url);
}

Status B2dUtils::DownloadLatestBoot2Docker(const std::string& api_url) {
  TRY(std::string url, release_getter_->GetReleaseURL(api_url));
  return DownloadISOFromURL(url);
}

// The two failures go opposite ways. An unreadable local image counts as outdated and is fetched
// again; a failed lookup counts as up to date, so a machine can still be made offline from the
// cached image.
bool B2dUtils::IsLatest() {
  auto local = iso_->Version();
  if (!local) {
    log::Warn("Unable to get the local Boot2Docker ISO version: ", local.error().Text());
    return false;
  }
  auto latest = release_getter_->GetReleaseTag(default_api_);
  if (!latest) {
    log::Warn("Unable to get the latest Boot2Docker ISO release version: ", latest.error().Text());
    return true;
  }
  // Compares for equality, not order: a local image newer than the latest release is replaced as
  // well.
  return *local == *latest;
}

Status B2dUtils::UpdateISOCache(const std::string& url) {
  struct stat st;
  if (stat(img_cache_path_.c_str(), &st) != 0 && errno == ENOENT) {
    log::Infof("Image cache directory does not exist, creating it at {}...", img_cache_path_);
    // Makes one level only, so the store directory must already exist.
    if (mkdir(img_cache_path_.c_str(), 0700) != 0) {
      return platform::ErrnoError("mkdir " + img_cache_path_, errno);
    }
  }
  bool exists = iso_->Exists();
  if (url.empty()) {
    if (exists && IsLatest()) return platform::Ok();
    log::Info(exists
                  ? "Default Boot2Docker ISO is out-of-date, downloading the latest release..."
                  : "No default Boot2Docker ISO found locally, downloading the latest release...");
    // Looks the tag up a second time to build the address, so replacing an outdated image takes
    // two lookups and one download.
    return DownloadLatestBoot2Docker(default_api_);
  }
  if (exists) {
    log::Warnf(
        "Boot2Docker URL was explicitly set to {} at create time, so Castwick cannot upgrade "
        "this machine to the latest version.",
        platform::text::Quote(url));
  }
  return platform::Ok();
}

Status B2dUtils::CopyIsoToMachineDir(const std::string& url, const std::string& machine_name) {
  // Comes before any file or network access, since the name becomes part of a path: "../../etc"
  // would lead out of the machines directory.
  if (!PlainName(machine_name)) {
    return platform::Errorf("invalid machine name {}", platform::text::Quote(machine_name));
  }
  // Runs with an address too, where it makes the cache directory if needed and leaves the shared
  // image alone. The machine's own directory is not made here.
  TRY(UpdateISOCache(url));
  std::string machine_dir = store_path_ + "/machines/" + machine_name;
  std::string machine_iso = machine_dir + "/" + release_getter_->Filename();
  if (!url.empty()) {
    // The given address may be a release API address, which is resolved to its latest image, or a
    // direct one, which is used unchanged.
    TRY(std::string download_url, release_getter_->GetReleaseURL(url));
    return DownloadISO(machine_dir, release_getter_->Filename(), download_url);
  }
  log::Infof("Copying {} to {}...", iso_->Path(), machine_iso);
  return CopyFile(iso_->Path(), machine_iso);
}

}  // namespace castwick::cwkutils
