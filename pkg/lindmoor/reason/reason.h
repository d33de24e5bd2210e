// Failure reasons: what the exit path shows when the program gives up, and
// with which exit status. A reason names the failure for people and scripts
// (ID), gives the exit code, the console style and advice, and may link to
// documentation and issues. The known-issue tables map error texts to more
// specific reasons.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pkg/lindmoor/style/style.h"
#include "platform/errors/error.h"

namespace re2 {
class RE2;
}

namespace lindmoor::reason {

// Exit codes. 1 and 2 stand apart; the others come in families of ten by the
// area that failed, the last digit naming the kind of failure (0 error,
// 1 conflict, 2 timeout, 3 not running, 4 usage, 5 not found, 6 unsupported,
// 7 permission, 8 configuration, 9 unavailable); resources have kinds of
// their own.
inline constexpr int ExFailure = 1;
inline constexpr int ExInterrupted = 2;

inline constexpr int ExProgramError = 10;
inline constexpr int ExProgramConflict = 11;
inline constexpr int ExProgramUsage = 14;
inline constexpr int ExProgramNotFound = 15;
inline constexpr int ExProgramUnsupported = 16;
inline constexpr int ExProgramConfig = 18;

inline constexpr int ExResourceError = 20;
inline constexpr int ExInsufficientMemory = 23;
inline constexpr int ExInsufficientStorage = 26;
inline constexpr int ExInsufficientPermission = 27;
inline constexpr int ExInsufficientCores = 29;

inline constexpr int ExHostError = 30;
inline constexpr int ExHostConflict = 31;
inline constexpr int ExHostTimeout = 32;
inline constexpr int ExHostUsage = 34;
inline constexpr int ExHostNotFound = 35;
inline constexpr int ExHostUnsupported = 36;
inline constexpr int ExHostPermission = 37;
inline constexpr int ExHostConfig = 38;

inline constexpr int ExInternetError = 40;
inline constexpr int ExInternetConflict = 41;
inline constexpr int ExInternetTimeout = 42;
inline constexpr int ExInternetNotFound = 45;
inline constexpr int ExInternetConfig = 48;
inline constexpr int ExInternetUnavailable = 49;

inline constexpr int ExDriverError = 50;
inline constexpr int ExDriverConflict = 51;
inline constexpr int ExDriverTimeout = 52;
inline constexpr int ExDriverUsage = 54;
inline constexpr int ExDriverNotFound = 55;
inline constexpr int ExDriverUnsupported = 56;
inline constexpr int ExDriverPermission = 57;
inline constexpr int ExDriverConfig = 58;
inline constexpr int ExDriverUnavailable = 59;

inline constexpr int ExProviderError = 60;
inline constexpr int ExProviderConflict = 61;
inline constexpr int ExProviderTimeout = 62;
inline constexpr int ExProviderNotRunning = 63;
inline constexpr int ExProviderNotFound = 65;
inline constexpr int ExProviderUnsupported = 66;
inline constexpr int ExProviderPermission = 67;
inline constexpr int ExProviderConfig = 68;
inline constexpr int ExProviderUnavailable = 69;

inline constexpr int ExLocalNetworkError = 70;
inline constexpr int ExLocalNetworkConflict = 71;
inline constexpr int ExLocalNetworkTimeout = 72;
inline constexpr int ExLocalNetworkNotFound = 75;
inline constexpr int ExLocalNetworkPermission = 77;
inline constexpr int ExLocalNetworkConfig = 78;
inline constexpr int ExLocalNetworkUnavailable = 79;

inline constexpr int ExGuestError = 80;
inline constexpr int ExGuestConflict = 81;
inline constexpr int ExGuestTimeout = 82;
inline constexpr int ExGuestNotRunning = 83;
inline constexpr int ExGuestNotFound = 85;
inline constexpr int ExGuestUnsupported = 86;
inline constexpr int ExGuestPermission = 87;
inline constexpr int ExGuestConfig = 88;
inline constexpr int ExGuestUnavailable = 89;

inline constexpr int ExRuntimeError = 90;
inline constexpr int ExRuntimeNotRunning = 93;
inline constexpr int ExRuntimeNotFound = 95;
inline constexpr int ExRuntimeUnavailable = 99;

inline constexpr int ExControlPlaneError = 100;
inline constexpr int ExControlPlaneConflict = 101;
inline constexpr int ExControlPlaneTimeout = 102;
inline constexpr int ExControlPlaneNotRunning = 103;
inline constexpr int ExControlPlaneNotFound = 105;
inline constexpr int ExControlPlaneUnsupported = 106;
inline constexpr int ExControlPlaneConfig = 108;
inline constexpr int ExControlPlaneUnavailable = 109;

inline constexpr int ExSvcError = 110;
inline constexpr int ExSvcConflict = 111;
inline constexpr int ExSvcTimeout = 112;
inline constexpr int ExSvcNotRunning = 113;
inline constexpr int ExSvcNotFound = 115;
inline constexpr int ExSvcUnsupported = 116;
inline constexpr int ExSvcPermission = 117;
inline constexpr int ExSvcConfig = 118;
inline constexpr int ExSvcUnavailable = 119;

// A failure reason.
struct Kind {
  std::string ID;                         // "GUEST_PAUSE"
  int ExitCode = 0;                       // 0: not given (the exit path uses 10)
  style::Enum Style = style::Enum::None;  // None: not given (Failure is used)
  std::string Advice;                     // may hold placeholders such as {{.profileArg}}
  std::string URL;                        // documentation link
  std::vector<int> Issues;                // numbers in the issue tracker
  bool NewIssueLink = false;              // ask the user to report the failure
  bool NoMatch = false;                   // never replaced by a known issue

  // One link into the issue tracker per issue number, in order.
  std::vector<std::string> IssueURLs() const;
};

// One row of a known-issue table: a reason, the pattern that recognises its
// error texts and the operating systems it is for (empty: any).
struct Match : Kind {
  std::shared_ptr<const re2::RE2> Regexp;
  std::vector<std::string> GOOS;
};

// The named reasons, built by Init (or on first use) and read-only afterwards.
const Kind& InternalNewRuntime();
const Kind& PatchNotFound();
const Kind& UsageNoProfileRunning();
const Kind& NotFoundCNIPlugins();
const Kind& NotFoundCriDockerd();
const Kind& NotFoundDockerd();
const Kind& NotFoundSocketVMNet();
const Kind& NotFoundLanshim();
const Kind& NotConfiguredLanshim();
const Kind& RsrcInsufficientDarwinDockerMemory();
const Kind& RsrcInsufficientWindowsDockerMemory();
const Kind& RsrcInsufficientDockerStorage();
const Kind& RsrcInsufficientPodmanStorage();
const Kind& RsrcInsufficientDarwinDockerCores();
const Kind& RsrcInsufficientWindowsDockerCores();
const Kind& HostHomePermission();
const Kind& DrvCPEndpoint();
const Kind& IfBootpdFirewall();
const Kind& GuestCheckPaused();
const Kind& GuestMountCouldNotConnect();
const Kind& GuestPause();
const Kind& GuestUnpause();
const Kind& KubernetesDowngrade();

// Builds the named reasons (their advice through the translation hook) and
// the known-issue tables, compiling every pattern; a pattern that does not
// compile ends the process. Call after style::Init and translate::Init.
// Safe to call more than once; only the first call builds.
void Init();

// The known issue that `err`'s text matches, for the operating system `goos`
// ("linux", "darwin", "windows"): the first matching row that lists `goos`,
// else the first matching row of any system; none when `r` has NoMatch set
// or nothing matches.
std::optional<Match> MatchKnownIssue(const Kind& r, const platform::Error& err,
                                     std::string_view goos);

// Every known-issue row, the 11 tables in search order, as a new list.
std::vector<Match> knownIssues();

}  // namespace lindmoor::reason

// "%+v" of a reason: every field with its name.
template <>
struct fmt::formatter<lindmoor::reason::Kind> : fmt::formatter<std::string_view> {
  auto format(const lindmoor::reason::Kind& k, format_context& ctx) const {
    return fmt::format_to(
        ctx.out(),
        "{{ID:{} ExitCode:{} Style:{} Advice:{} URL:{} Issues:[{}] NewIssueLink:{} NoMatch:{}}}",
        k.ID, k.ExitCode, static_cast<int>(k.Style), k.Advice, k.URL, fmt::join(k.Issues, " "),
        k.NewIssueLink, k.NoMatch);
  }
};
