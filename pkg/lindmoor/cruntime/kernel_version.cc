/*
 * Compares the kernel release from uname with a required one by letting sort -V order the two on
 * the target machine. The rootless check builds on this comparison, once as a hard requirement and
 * once as a warning.
 */
#include "pkg/lindmoor/cruntime/kernel_version.h"

#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/shell/quote.h"
#include "platform/text/trim.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

}  // namespace

platform::Status CheckKernelCompatibility(CommandRunner& r, int major, int minor) {
  std::string want = fmt::format("{}.{}", major, minor);
  TRY(command::RunResult uname, r.RunCmd(MakeCommand("uname", {"-r"})).ToResult());
  std::string kernel = Trim(uname.Stdout);
  // The kernel's text is outside data: it goes into the script as one word.
  TRY(command::RunResult sorted,
      r.RunCmd(MakeCommand("sh", {"-euc", fmt::format("(echo {}; echo {}) | sort -V | head -n1",
                                                      platform::shell::Quote(kernel), want)}))
          .ToResult());
  // The smaller version comes out first, so the kernel suffices when that is want:
  // 5.11.0-1025-generic sorts after 5.11, whereas 5.4.0 sorts before it and is returned as the
  // installed version.
  if (Trim(sorted.Stdout) == want) return platform::Ok();
  return NewErrServiceVersion("kernel", want, kernel);
}

platform::Status checkRootlessKernel(CommandRunner& r) {
  // A failure here returns before 5.13 is tried.
  if (auto st = CheckKernelCompatibility(r, 5, 11); !st) {
    return platform::Error(
        fmt::format("kernel >= 5.11 is required for rootless mode: {}", st.error().Text()),
        st.error());
  }
  if (auto st = CheckKernelCompatibility(r, 5, 13); !st) {
    platform::log::Warning("kernel >= 5.13 is recommended for rootless mode {}", st.error().Text());
  }
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
