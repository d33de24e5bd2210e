// The display of a fatal failure reason and the issue box.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <sys/stat.h>

#include "pkg/lindmoor/out/out.h"
#include "pkg/lindmoor/out/register/register.h"
#include "pkg/lindmoor/out/state.h"
#include "platform/term/box.h"
#include "platform/text/trim.h"
#include "settings.h"

namespace lindmoor::out {
namespace log = platform::log;
namespace {

using style::Enum;

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

// An error line in JSON mode only reaches the log: the event says it all.
void DetermineOutput(Enum st, std::string_view text, const std::vector<V>& a, Where where) {
  if (JSON()) {
    log::Write(log::Severity::kWarning, Stylized(st, UseColor(), text, a, where).text, where);
    return;
  }
  ErrT(st, text, a, where);
}

// The issue box: once per process.
void DisplayIssueBox(Where where) {
  if (S().issue_box_shown.exchange(true)) return;
  auto cmd = Command();
  if (!cmd && log::V(1)) {
    // A program without the tool's command line always lands here; the fatal
    // report is the same either way, so this is detail, not a warning.
    log::Write(log::Severity::kWarning, fmt::format("failed to get command: {}", cmd.error()),
               where);
  }
  std::string msg =
      Sprintf(Enum::Sad, "If the above advice does not help, please let us know:", {}, where) +
      Sprintf(Enum::URL, std::string(settings::kNewIssuePage) + "\n", {}, where) +
      Sprintf(Enum::Empty,
              "Please run `lindmoor logs --file=logs.txt` and attach logs.txt to the GitHub issue.",
              {}, where);
  if (!cmd || *cmd != "start") {
    std::string path;
    if (auto p = latestLogFilePath(); p) {
      path = *p;
    } else {
      log::Write(log::Severity::kWarning,
                 fmt::format("failed to get latest log file path: {}", p.error()), where);
    }
    msg += Sprintf(Enum::Empty, "Please also attach the following file to the GitHub issue:", {},
                   where) +
           Sprintf(Enum::Empty, "- {{.logPath}}", {V{{"logPath", path}}}, where);
  }
  BoxedErr(msg, {}, where);
}

void DisplayText(const reason::Kind& k, std::string_view text, const std::vector<V>& a,
                 Where where) {
  detail::String("\n", true, where);  // Ln with an empty format
  DetermineOutput(k.Style == Enum::None ? Enum::KnownIssue : k.Style, text, a, where);
  if (!k.Advice.empty()) {
    std::string advice = indentMultiLine(Fmt(k.Advice, a, where));
    DetermineOutput(Enum::Tip, Fmt("Suggestion: {{.advice}}", {V{{"advice", advice}}}, where), {},
                    where);
  }
  if (!k.URL.empty()) {
    DetermineOutput(Enum::Documentation, "Documentation: {{.url}}", {V{{"url", k.URL}}}, where);
  }
  std::vector<std::string> links = k.IssueURLs();
  if (links.size() == 1) {
    DetermineOutput(Enum::Issues, "Related issue: {{.url}}", {V{{"url", links[0]}}}, where);
  } else if (links.size() > 1) {
    DetermineOutput(Enum::Issues, "Related issues:", {}, where);
    for (const std::string& link : links) {
      DetermineOutput(Enum::Issue, "{{.url}}", {V{{"url", link}}}, where);
    }
  }
  if (k.NewIssueLink) {
    DetermineOutput(Enum::Empty, "", {}, where);
    DisplayIssueBox(where);
  }
  detail::String("\n", true, where);  // Ln with an empty format
}

}  // namespace

void Error(const reason::Kind& k, std::string_view text, const std::vector<V>& a, Where where) {
  if (JSON()) {
    std::vector<std::string> links = k.IssueURLs();
    std::string issues;
    for (size_t i = 0; i < links.size(); i++) issues += (i > 0 ? "," : "") + links[i];
    register_::PrintErrorExitCode(
        Trim(Fmt(text, a, where)), k.ExitCode,
        {{{"name", k.ID}, {"advice", k.Advice}, {"url", k.URL}, {"issues", issues}}});
  }
  DisplayText(k, text, a, where);
}

void BoxedErr(std::string_view text, const std::vector<V>& a, Where where) {
  platform::term::BoxStyle box{"Round", 1, 4, UseColor() ? "Red" : ""};
  std::string content = Trim(Stylized(Enum::None, UseColor(), text, a, where).text);
  // The finished box is a value, not a format; it is written as Errf writes.
  detail::Err(platform::term::Box(box, "", content), true, where);
}

platform::Result<std::string> latestLogFilePath() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    return platform::Error(fmt::format("failed to get list of files in tempdir: open {}: {}", dir,
                                       platform::ErrnoText(ec.value())));
  }
  std::sort(names.begin(), names.end());
  std::optional<std::string> best;
  std::pair<time_t, long> best_time;
  for (const std::string& name : names) {
    if (name.find("lindmoor_") == std::string::npos) continue;
    // The entry itself, not what a link names: anyone may put a link into
    // the temporary directory, and one that leads nowhere must not cost the
    // box its log file.
    std::string path = (std::filesystem::path(dir) / name).string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      return platform::Error(
          fmt::format("failed to get file info: lstat {}: {}", path, platform::ErrnoText(errno)));
    }
    std::pair<time_t, long> t{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (!best || best_time <= t) {
      best = name;
      best_time = t;
    }
  }
  if (!best) return dir;
  return (std::filesystem::path(dir) / *best).string();
}

}  // namespace lindmoor::out
