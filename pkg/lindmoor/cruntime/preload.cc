/*
 * Loads a preload archive onto the machine and answers whether a runtime already holds the images
 * it would bring. The three managers' Preload methods share preloadArchive and hand it their
 * differences as PreloadSteps: their own image check, an optional hook before the copy and a
 * logging switch. Its outcome tells Docker and containerd whether a restart is due. The image
 * checks treat a failed or unreadable listing as "not preloaded", which leads to an extraction
 * rather than an error.
 */
#include "pkg/lindmoor/cruntime/preload.h"

#include <chrono>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "pkg/lindmoor/assets/file_asset.h"
#include "pkg/lindmoor/bootstrapper/images/images.h"
#include "pkg/lindmoor/cruntime/containerd.h"
#include "pkg/lindmoor/cruntime/cri.h"
#include "pkg/lindmoor/cruntime/crio.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "pkg/lindmoor/cruntime/registry_prefix.h"
#include "pkg/lindmoor/docker/storage.h"
#include "pkg/lindmoor/download/download.h"
#include "pkg/util/retry/retry.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/duration.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

namespace log = platform::log;
using platform::process::MakeCommand;

// Turns "docker.io/library/busybox:1" into "library/busybox:1"; the "library/" stays. The slash in
// the prefix keeps a name such as "docker.iox/a" whole.
std::string WithoutDefaultRegistry(const std::string& ref) {
  std::string prefix = std::string(kDefaultRegistry) + "/";
  return ref.starts_with(prefix) ? ref.substr(prefix.size()) : ref;
}

std::string Elapsed(platform::clock::TimePoint since) {
  return platform::text::FormatDuration(platform::clock::Get().Now() - since);
}

}  // namespace

// The steps run from cheap to costly: the archive's existence, the runtime's images, the lz4 tool,
// then the copy and the extraction. An error can leave the work half done, since nothing already
// copied or unpacked is rolled back.
platform::Result<PreloadOutcome> preloadArchive(CommandRunner& runner,
                                                const config::ClusterConfig& cc,
                                                const PreloadSteps& steps) {
  const std::string& version = cc.KubernetesConfig.KubernetesVersion;
  const std::string& rt = cc.KubernetesConfig.ContainerRuntime;
  if (!download::PreloadExists(version, rt, cc.Driver)) return PreloadOutcome::kSkipped;
  TRY(auto images,
      platform::Wrap(bootstrapper::images::Kubeadm(cc.KubernetesConfig.ImageRepository, version),
                     "getting images"));
  // This function is called without a null test, so each PreloadSteps must set it; before_copy may
  // be empty.
  if (steps.images_preloaded(images)) {
    log::Info("Images already preloaded, skipping extraction");
    return PreloadOutcome::kSkipped;
  }
  if (steps.before_copy) steps.before_copy();

  std::string source = download::TarballPath(version, rt);
  std::string target = std::string(kPreloadTargetDir) + kPreloadTargetName;
  // tar runs lz4 on the machine through -I, so its absence is found out before the large copy
  // starts. The error has its own type, which callers can tell from a failed command.
  if (runner.RunCmd(MakeCommand("which", {"lz4"})).error) return NewErrISOFeature("lz4");

  TRY(auto asset,
      platform::Wrap(assets::NewFileAsset(source, kPreloadTargetDir, kPreloadTargetName, "0644"),
                     "getting file asset"));
  // The asset is closed on every way out; a failed close is only logged.
  struct Closer {
    assets::FileAsset& asset;
    std::string source;
    // `closer` is declared after `asset` and so destroyed before it, which keeps the reference
    // valid here.
    ~Closer() {
      if (auto st = asset.Close(); !st) {
        log::Warning("error closing the file {}: {}", source, st.error().Text());
      }
    }
  } closer{asset, source};

  auto start = platform::clock::Get().Now();
  TRY(platform::Wrap(runner.Copy(asset), "copying file"));
  log::Info("duration metric: took {} to copy over tarball", Elapsed(start));

  start = platform::clock::Get().Now();
  // tar restores extended attributes only on request; without these flags, programs in the image
  // layers would lose their file capabilities.
  auto tar = runner.RunCmd(
      MakeCommand("sudo", {"tar", "--xattrs", "--xattrs-include", "security.capability", "-I",
                           "lz4", "-C", "/var", "-xf", target}));
  // This return comes before the removal, so after a failed extraction the archive stays on the
  // machine. The message carries tar's own output next to the runner's error.
  if (tar.error) {
    return platform::Error::Wrap(fmt::format("extracting tarball: {}", tar.value.Output()),
                                 *tar.error);
  }
  if (steps.log_extract_time) {
    log::Info("duration metric: took {} to extract the tarball", Elapsed(start));
  }
  // The images are in place by now, so a leftover archive doesn't turn the result into a failure.
  if (auto st = runner.Remove(asset); !st) {
    log::Info("error removing tarball: {}", st.error().Text());
  }
  return PreloadOutcome::kUnpacked;
}

bool dockerImagesPreloaded(CommandRunner& runner, const std::vector<std::string>& images) {
  auto out =
      runner.RunCmd(MakeCommand("docker", {"images", "--format", "{{.Repository}}:{{.Tag}}"}));
  if (out.error) {
    log::Warning("{}", out.error->Text());
    return false;
  }
  std::set<std::string> present;
  std::istringstream lines(out.value.Stdout);
  // Both the listed and the wanted names lose a leading "docker.io/", so it doesn't matter which
  // side spells out the registry.
  for (std::string line; std::getline(lines, line);) present.insert(WithoutDefaultRegistry(line));
  log::Info("Got preloaded images: {}", out.value.Output());
  for (const std::string& image : images) {
    if (!present.contains(WithoutDefaultRegistry(image))) {
      log::Info("{} wasn't preloaded", image);
      return false;
    }
  }
  return true;
}

bool criImagesPreloaded(CommandRunner& runner, const std::vector<std::string>& images, bool retry,
                        std::string_view runtime) {
  std::string listing;
  // The closure fills `listing` only when crictl succeeds, so after retries it holds the output of
  // the attempt that worked.
  auto list = [&]() -> platform::Status {
    TRY(command::RunResult out,
        runner.RunCmd(MakeCommand("sudo", {"crictl", "images", "--output", "json"})).ToResult());
    listing = std::move(out.Stdout);
    return platform::Ok();
  };
  if (retry) {
    if (auto st = util::retry::Expo(list, std::chrono::milliseconds(250), std::chrono::seconds(5));
        !st) {
      log::Warning("failed to get image list: {}", st.error().Text());
      return false;
    }
  } else if (!list()) {
    return false;
  }
  auto listed = decodeCrictlImages(listing);
  if (!listed) {
    log::Error("failed to unmarshal images, will assume images are not preloaded");
    return false;
  }
  for (const std::string& image : images) {
    // The tags are compared as whole strings, so the wanted name is first brought to the form that
    // crictl reports. An empty list of wanted images passes, but only after a listing that could
    // be read.
    std::string tagged = addRepoTagToImageName(image);
    bool found = false;
    for (const ListImage& li : *listed) {
      for (const std::string& tag : li.RepoTags) found = found || tag == tagged;
    }
    if (!found) {
      log::Info("couldn't find preloaded image for {}. assuming images are not preloaded.",
                platform::text::Quote(image));
      return false;
    }
  }
  log::Info("all images are preloaded for {} runtime.", runtime);
  return true;
}

bool Docker::ImagesPreloaded(const std::vector<std::string>& images) {
  return dockerImagesPreloaded(runner_, images);
}

platform::Status Docker::Preload(const config::ClusterConfig& cc) {
  // The engine's image names live in its reference store, which the archive
  // replaces: keep the machine's, merge the archive's over it afterwards.
  docker::Storage refStore = docker::NewStorage(&runner_);
  // The hook holds refStore by reference; that is sound because preloadArchive calls it before
  // returning and refStore outlives the call.
  PreloadSteps steps{
      [this](const std::vector<std::string>& images) { return ImagesPreloaded(images); },
      [&refStore] {
        if (auto st = refStore.Save(); !st) {
          log::Info("error saving reference store: {}", st.error().Text());
        }
      },
      false};
  TRY(PreloadOutcome done, preloadArchive(runner_, cc, steps));
  if (done == PreloadOutcome::kSkipped) return platform::Ok();
  // This second Save reads the store that the archive has just put in place; the first one, in the
  // hook, had to run before the extraction overwrote the machine's. Trouble with the store is
  // logged and doesn't stop the restart.
  if (auto st = refStore.Save(); !st) {
    log::Info("error saving reference store: {}", st.error().Text());
  }
  if (auto st = refStore.Update(); !st) {
    log::Info("error updating reference store: {}", st.error().Text());
  }
  // The engine reads its reference store at start-up, so the new names show only after a restart.
  return Restart();
}

bool Containerd::ImagesPreloaded(const std::vector<std::string>& images) {
  return criImagesPreloaded(runner_, images, true, "containerd");
}

platform::Status Containerd::Preload(const config::ClusterConfig& cc) {
  PreloadSteps steps{
      [this](const std::vector<std::string>& images) { return ImagesPreloaded(images); }, nullptr,
      true};
  TRY(PreloadOutcome done, preloadArchive(runner_, cc, steps));
  // With nothing unpacked, a restart would interrupt the runtime for no gain.
  if (done == PreloadOutcome::kSkipped) return platform::Ok();
  return Restart();
}

bool CRIO::ImagesPreloaded(const std::vector<std::string>& images) {
  return criImagesPreloaded(runner_, images, false, "cri-o");
}

// The outcome is dropped because neither value calls for a further step; only an error reaches the
// caller.
platform::Status CRIO::Preload(const config::ClusterConfig& cc) {
  PreloadSteps steps{
      [this](const std::vector<std::string>& images) { return ImagesPreloaded(images); }, nullptr,
      true};
  // CRI-O reads the unpacked images without a restart.
  TRY(preloadArchive(runner_, cc, steps));
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
