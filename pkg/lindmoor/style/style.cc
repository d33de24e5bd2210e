#include "pkg/lindmoor/style/style.h"

#include <array>
#include <optional>

namespace lindmoor::style {
namespace {

struct Entry {
  Enum e;
  Options o;
};

constexpr Options O(std::string_view prefix, std::string_view low = {}, bool spin = false,
                    bool hide = false) {
  return Options{prefix, low, spin, hide};
}

// One entry a line; None and WaitingPods have none.
constexpr Entry kTable[] = {
    {Enum::AddonDisable, O("\U0001F311  ")},
    {Enum::AddonEnable, O("\U0001F31F  ")},
    {Enum::Caching, O("\U0001F939  ")},
    {Enum::Celebrate, O("\U0001F389  ")},
    {Enum::Celebration, O("\U0001F389  ")},
    {Enum::Check, O("\u2705  ")},
    {Enum::Command, O("    \u25AA ", LowIndentBullet)},
    {Enum::Conflict, O("\U0001F4A2  ", LowWarning)},
    {Enum::Confused, O("\U0001F615  ")},
    {Enum::Connectivity, O("\U0001F4F6  ")},
    {Enum::Containerd, O("\U0001F4E6  ")},
    {Enum::ContainerRuntime, O("\U0001F381  ")},
    {Enum::Copying, O("\u2728  ")},
    {Enum::CRIO, O("\U0001F381  ")},
    {Enum::Deleted, O("\U0001F480  ")},
    {Enum::DeletingHost, O("\U0001F525  ")},
    {Enum::Docker, O("\U0001F433  ", {}, true)},
    {Enum::Documentation, O("\U0001F4D8  ")},
    {Enum::DryRun, O("\U0001F335  ")},
    {Enum::Embarrassed, O("\U0001F926  ", LowWarning)},
    {Enum::Empty, O("")},
    {Enum::Enabling, O("\U0001F50C  ")},
    {Enum::Failure, O("\u274C  ", LowError)},
    {Enum::Fatal, O("\U0001F4A3  ", LowError)},
    {Enum::FileDownload, O("\U0001F4BE  ")},
    {Enum::Fileserver, O("\U0001F680  ")},
    {Enum::Happy, O("\U0001F604  ")},
    {Enum::HealthCheck, O("\U0001F50E  ")},
    {Enum::Improvement, O("\U0001F4A8  ", LowWarning)},
    {Enum::Indent, O("    ", LowIndent)},
    {Enum::Internet, O("\U0001F310  ")},
    {Enum::ISODownload, O("\U0001F4BF  ")},
    {Enum::Issue, O("    \u25AA ", LowIndentBullet)},
    {Enum::Issues, O("\U0001F37F  ")},
    {Enum::Kubectl, O("\U0001F497  ")},
    {Enum::KnownIssue, O("\U0001F9EF  ", LowError)},
    {Enum::Launch, O("\U0001F680  ")},
    {Enum::LogEntry, O("    ")},
    {Enum::Meh, O("\U0001F644  ", LowWarning)},
    {Enum::Mounting, O("\U0001F4C1  ")},
    {Enum::MountOptions, O("\U0001F4BE  ")},
    {Enum::New, O("\U0001F195  ")},
    {Enum::Notice, O("\U0001F4CC  ")},
    {Enum::NotAllowed, O("\U0001F6AB  ", LowError)},
    {Enum::Option, O("    \u25AA ", LowIndentBullet)},
    {Enum::Pause, O("\u23F8\uFE0F  ")},
    {Enum::Permissions, O("\U0001F511  ")},
    {Enum::Provisioner, O("\u2139\uFE0F  ")},
    {Enum::Provisioning, O("\U0001F331  ")},
    {Enum::Pulling, O("\U0001F69C  ")},
    {Enum::Ready, O("\U0001F3C4  ")},
    {Enum::Resetting, O("\U0001F504  ")},
    {Enum::Restarting, O("\U0001F504  ", {}, true)},
    {Enum::Running, O("\U0001F3C3  ", {}, true)},
    {Enum::Sad, O("\U0001F63F  ")},
    {Enum::SeeNoEvil, O("\U0001F648  ", LowError)},
    {Enum::Shrug, O("\U0001F937  ")},
    {Enum::Shutdown, O("\U0001F6D1  ")},
    {Enum::Sparkle, O("\u2728  ")},
    {Enum::StartingNone, O("\U0001F939  ")},
    {Enum::StartingSSH, O("\U0001F517  ")},
    {Enum::StartingVM, O("\U0001F525  ", {}, true)},
    {Enum::Stopped, O("\U0001F6D1  ")},
    {Enum::Stopping, O("\u270B  ")},
    {Enum::SubStep, O("    \u25AA ", LowIndentBullet, true, true)},
    {Enum::Success, O("\u2705  ")},
    {Enum::ThumbsDown, O("\U0001F44E  ")},
    {Enum::ThumbsUp, O("\U0001F44D  ")},
    {Enum::Tip, O("\U0001F4A1  ")},
    {Enum::Unmount, O("\U0001F525  ")},
    {Enum::Unpause, O("\u23EF\uFE0F  ")},
    {Enum::UnmetRequirement, O("\u26D4  ", LowError)},
    {Enum::Unsupported, O("\U0001F6A1  ")},
    {Enum::URL, O("\U0001F449  ", LowIndent)},
    {Enum::Usage, O("\U0001F4A1  ")},
    {Enum::Verifying, O("\U0001F914  ")},
    {Enum::VerifyingNoLine, O("\U0001F914  ")},
    {Enum::Waiting, O("\u231B  ")},
    {Enum::WaitingWithSpinner, O("\u231B  ", {}, true)},
    {Enum::Warning, O("\u2757  ", LowWarning)},
    {Enum::Workaround, O("\U0001F449  ", LowIndent)},
    {Enum::CNI, O("\U0001F517  ")},
    {Enum::Toolkit, O("\U0001F6E0\uFE0F   ")},
};

static_assert(std::size(kTable) == 83);

using Index = std::array<std::optional<Options>, kEnumCount>;

const Index& Table() {
  static const Index* index = [] {
    auto* t = new Index();
    for (const Entry& entry : kTable) (*t)[static_cast<size_t>(entry.e)] = entry.o;
    return t;
  }();
  return *index;
}

}  // namespace

void Init() { (void)Table(); }

const Options* Config(Enum e) {
  auto i = static_cast<int>(e);
  if (i < 0 || i >= kEnumCount) return nullptr;
  const auto& slot = Table()[static_cast<size_t>(i)];
  return slot ? &*slot : nullptr;
}

int ConfigSize() {
  int n = 0;
  for (const auto& slot : Table()) n += slot.has_value() ? 1 : 0;
  return n;
}

std::string_view LowPrefix(const Options& o) {
  if (!o.LowPrefix.empty()) return o.LowPrefix;
  if (o.Prefix.size() >= 2 && o.Prefix.starts_with("  ")) return LowIndent;
  return LowBullet;
}

}  // namespace lindmoor::style
