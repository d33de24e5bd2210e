// The console styles: for each kind of console line, the prefix it is shown
// with (an emoji in colour mode, a 7-bit marker otherwise) and whether it
// spins instead of ending its line.
#pragma once

#include <string_view>

namespace lindmoor::style {

enum class Enum : int {
  None = 0,
  AddonDisable,
  AddonEnable,
  Caching,
  Celebrate,
  Celebration,
  Check,
  Command,
  Conflict,
  Confused,
  Connectivity,
  Containerd,
  ContainerRuntime,
  Copying,
  CRIO,
  Deleted,
  DeletingHost,
  Docker,
  Documentation,
  DryRun,
  Embarrassed,
  Empty,
  Enabling,
  Failure,
  Fatal,
  FileDownload,
  Fileserver,
  Happy,
  HealthCheck,
  Improvement,
  Indent,
  Internet,
  ISODownload,
  Issue,
  Issues,
  Kubectl,
  KnownIssue,
  Launch,
  LogEntry,
  Meh,
  Mounting,
  MountOptions,
  New,
  Notice,
  NotAllowed,
  Option,
  Pause,
  Permissions,
  Provisioner,
  Provisioning,
  Pulling,
  Ready,
  Resetting,
  Restarting,
  Running,
  Sad,
  SeeNoEvil,
  Shrug,
  Shutdown,
  Sparkle,
  StartingNone,
  StartingSSH,
  StartingVM,
  Stopped,
  Stopping,
  SubStep,
  Success,
  ThumbsDown,
  ThumbsUp,
  Tip,
  Unmount,
  Unpause,
  UnmetRequirement,
  Unsupported,
  URL,
  Usage,
  Verifying,
  VerifyingNoLine,
  Waiting,
  WaitingWithSpinner,
  WaitingPods,
  Warning,
  Workaround,
  CNI,
  Toolkit,
};

inline constexpr int kEnumCount = 85;

// One entry of the style table.
struct Options {
  std::string_view Prefix;     // shown before the text in colour mode
  std::string_view LowPrefix;  // shown in 7-bit mode; empty: derived (see LowPrefix)
  bool ShouldSpin = false;     // shown with a spinner, without a line end
  bool HideAfterSpin = false;  // the line vanishes when the spinner stops
};

inline constexpr std::string_view LowBullet = "* ";
inline constexpr std::string_view LowIndent = "  ";
inline constexpr std::string_view LowWarning = "! ";
inline constexpr std::string_view LowError = "X ";
inline constexpr std::string_view LowIndentBullet = "  - ";
inline constexpr std::string_view Indented = "    ";

// Frame sets of the console spinner (see platform/term/spinner.h).
inline constexpr int SpinnerCharacter = 9;
inline constexpr int SpinnerSubStepCharacter = 40;

// Builds the style table; main calls it first of the reporting packages.
// (It is also built on first use.)
void Init();

// The entry of a style, or null for one without an entry (None, WaitingPods
// and any number outside the enumeration). The table is read-only once built.
const Options* Config(Enum e);

// How many styles have an entry.
int ConfigSize();

// The 7-bit prefix: the stored one; else two blanks for a prefix that begins
// with two blanks; else "* ".
std::string_view LowPrefix(const Options& o);

}  // namespace lindmoor::style
