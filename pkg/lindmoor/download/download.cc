#include "pkg/lindmoor/download/download.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/lindmoor/download/hooks.h"
#include "pkg/lindmoor/out/out.h"
#include "platform/httpclient/fetch.h"
#include "platform/log/log.h"

namespace lindmoor::download {
namespace {

namespace log = platform::log;
using platform::Error;
using platform::Status;

std::string ProgramPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// Makes the destination's directory and its parents with mode 0755
// (less the umask); existing ones are kept as they are.
Status MakeDirectory(const std::string& destination) {
  std::string dir = std::filesystem::path(destination).parent_path().string();
  for (size_t at = 1; !dir.empty(); ++at) {
    at = dir.find('/', at);
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error::Wrap("mkdir", platform::ErrnoError(part, errno));
    }
    if (at == std::string::npos) break;
  }
  return platform::Ok();
}

}  // namespace

namespace detail {

// A test program is named for what it tests with "test" as a word of its
// own at the end ("download_test", "download.test"): a name that merely ends
// in those letters ("latest", "contest") is an ordinary program, and an
// end-to-end program ("e2e-...") downloads for real.
bool LooksLikeUnitTest(std::string_view program_path) {
  std::string base = std::filesystem::path(program_path).filename().string();
  if (base.starts_with("e2e-")) return false;
  if (base == "test") return true;
  for (std::string_view tail : {"_test", ".test", "-test"}) {
    if (base.ends_with(tail)) return true;
  }
  return false;
}

}  // namespace detail

Tracker* ChooseTracker() {
  const char* actions = std::getenv("GITHUB_ACTIONS");
  if (!detail::StdoutIsTerminal() || (actions != nullptr && std::string_view(actions) == "true")) {
    return nullptr;
  }
  if (out::JSON()) return &DefaultJSONOutput();
  return &DefaultProgressBar();
}

Status download(const std::string& source, const std::string& destination) {
  Tracker* tracker = ChooseTracker();
  TRY(MakeDirectory(destination));
  if (DownloadFunc mock = detail::DownloadMock()) {
    log::Info("Mock download: {} -> {}", source, destination);
    return mock(source, destination);
  }
  if (detail::LooksLikeUnitTest(ProgramPath())) return Error("unmocked download under test");

  log::Info("Downloading: {} -> {}", source, destination);
  auto [url, checksum_url] = platform::httpclient::SplitChecksumQuery(source);
  platform::httpclient::FetchRequest request{url, destination, std::nullopt, checksum_url, nullptr};
  if (tracker != nullptr) {
    request.on_start = [tracker, &source](int64_t total, platform::io::Writer& store) {
      return tracker->TrackProgress(source, 0, total, store);
    };
  }
  return platform::Wrap(platform::httpclient::FetchFile(request),
                        fmt::format("getter: {{Src:{} Dst:{} Mode:file}}", source, destination));
}

}  // namespace lindmoor::download
