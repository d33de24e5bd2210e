// The steps that the three runtime managers share when they load a preload
// archive (the images of a Kubernetes version, packed for one runtime) onto
// the machine, and the image checks that decide whether it is needed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/lindmoor/config/cluster_config.h"
#include "pkg/lindmoor/cruntime/cruntime.h"
#include "platform/errors/error.h"

namespace lindmoor::cruntime {

// The archive's place on the machine.
inline constexpr const char* kPreloadTargetDir = "/";
inline constexpr const char* kPreloadTargetName = "preloaded.tar.lz4";

enum class PreloadOutcome {
  kSkipped,   // no archive for the cluster, or its images are there already
  kUnpacked,  // the archive was unpacked under /var
};

struct PreloadSteps {
  // Whether the runtime holds every wanted image.
  std::function<bool(const std::vector<std::string>&)> images_preloaded;
  // Runs once the archive is known to be needed, before anything is copied.
  std::function<void()> before_copy;
  // Whether the extraction's duration is logged.
  bool log_extract_time = true;
};

// Checks for the cluster's archive and its images, then copies the archive
// to the machine, unpacks it under /var and removes it. A failed removal is
// only logged. What comes after (a restart) is the caller's.
platform::Result<PreloadOutcome> preloadArchive(CommandRunner& runner,
                                                const config::ClusterConfig& cc,
                                                const PreloadSteps& steps);

// The image checks of the managers; none fails: a failed listing is false.
bool dockerImagesPreloaded(CommandRunner& runner, const std::vector<std::string>& images);
// The CRI listing, retried with back-off for up to 5 s (containerd) or run
// once without a log line on failure (CRI-O); `runtime` names the runtime in
// the closing log line.
bool criImagesPreloaded(CommandRunner& runner, const std::vector<std::string>& images, bool retry,
                        std::string_view runtime);

}  // namespace lindmoor::cruntime
