#include "pkg/lindmoor/reason/reason.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "pkg/lindmoor/translate/translate.h"
#include "settings.h"

namespace lindmoor::reason {
namespace {

class Reasons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    style::Init();
    translate::Init();
    Init();
  }
};

TEST_F(Reasons, TablesHoldAllRowsInSearchOrderAndCompile) {
  std::vector<Match> rows = knownIssues();
  ASSERT_EQ(rows.size(), 123u);
  EXPECT_EQ(rows.front().ID, "LM_KVERSION_USAGE");
  EXPECT_EQ(rows[1].ID, "RSRC_KVM_OOM");
  EXPECT_EQ(rows.back().ID, "SVC_DASHBOARD_ROLE_REF");
  std::map<std::string, int> seen;
  for (const Match& m : rows) {
    ASSERT_NE(m.Regexp, nullptr) << m.ID;
    EXPECT_FALSE(m.NoMatch) << m.ID;
    EXPECT_GT(m.ExitCode, 0) << m.ID;
    for (const std::string& os : m.GOOS) {
      EXPECT_TRUE(os == "linux" || os == "darwin" || os == "windows") << m.ID;
    }
    seen[m.ID]++;
  }
  for (const auto& [id, n] : seen) {
    bool twice = id == "PR_DOCKER_MOUNTS_EOF" || id == "GUEST_NOT_FOUND" ||
                 id == "GUEST_STORAGE_DRIVER_BTRFS";
    EXPECT_EQ(n, twice ? 2 : 1) << id;
  }
  // Every row but the two that the tables leave without one gives advice.
  for (const Match& m : rows) {
    bool none = m.ID == "GUEST_PROVISION_CP_PUBKEY" || m.ID == "GUEST_PROVISION_EXIT_UNEXPECTED";
    EXPECT_EQ(m.Advice.empty(), none) << m.ID;
  }
  std::set<std::string> reports;
  for (const Match& m : rows) {
    if (m.NewIssueLink) reports.insert(m.ID);
  }
  EXPECT_EQ(reports,
            (std::set<std::string>{"DRV_CORRUPT", "DRV_EXITED_1", "DRV_MISSING_ADDRESS",
                                   "K8S_INVALID_CERT_HOSTNAME", "K8S_UNHEALTHY_CONTROL_PLANE"}));
}

TEST_F(Reasons, NamedReasons) {
  EXPECT_EQ(GuestUnpause().ID, "GUEST_UNPAUSE");
  EXPECT_EQ(GuestUnpause().ExitCode, 80);
  EXPECT_TRUE(GuestUnpause().Advice.empty());
  EXPECT_EQ(InternalNewRuntime().ExitCode, ExProgramError);
  EXPECT_EQ(KubernetesDowngrade().ExitCode, ExControlPlaneUnsupported);
  EXPECT_EQ(KubernetesDowngrade().Style, style::Enum::SeeNoEvil);
  EXPECT_EQ(RsrcInsufficientDarwinDockerMemory().ID, RsrcInsufficientWindowsDockerMemory().ID);
  EXPECT_NE(RsrcInsufficientDarwinDockerMemory().URL, RsrcInsufficientWindowsDockerMemory().URL);
  EXPECT_FALSE(KubernetesDowngrade().Advice.empty());

  // The table's row is a whole copy of the named reason.
  for (const Match& m : knownIssues()) {
    if (m.ID != "HOST_HOME_PERMISSION") continue;
    EXPECT_EQ(static_cast<const Kind&>(m).Advice, HostHomePermission().Advice);
    EXPECT_EQ(m.Issues, std::vector<int>{9165});
    EXPECT_EQ(m.ExitCode, 37);
    EXPECT_TRUE(m.GOOS.empty());
  }
}

TEST_F(Reasons, MatchKnownIssue) {
  auto match = [](const Kind& r, std::string_view text, std::string_view os = "linux") {
    // No match reads as a row without an identifier.
    return MatchKnownIssue(r, platform::Error(std::string(text)), os).value_or(Match{});
  };
  // No space: the guest table's row, with an exit code of the resource family.
  auto m = match(GuestUnpause(), "unpause: write /var/lib/x: no space left on device");
  EXPECT_EQ(m.ID, "GUEST_PROVISION_NOSPACE");
  EXPECT_EQ(m.ExitCode, ExInsufficientStorage);

  // A row for darwin or windows is still the answer when nothing names linux;
  // the first in table order wins.
  m = match(GuestPause(), "docker: Error response: Mounts denied: EOF");
  EXPECT_EQ(m.GOOS, std::vector<std::string>{"darwin"});
  EXPECT_EQ(m.URL,
            std::string(settings::kDocsSite) + "/docs/drivers/docker/#mounts-denied-on-macos");
  m = match(GuestPause(), "docker: Error response: Mounts denied: EOF", "windows");
  EXPECT_EQ(m.GOOS, std::vector<std::string>{"windows"});

  // A later row that lists the system beats an earlier one that lists none.
  constexpr std::string_view kDocker =
      "sudo systemctl -f restart docker: failed; sudo systemctl start docker: exit status 1";
  m = match(GuestPause(), kDocker);
  EXPECT_EQ(m.ID, "RT_DOCKER_EXIT_1");
  EXPECT_EQ(m.ExitCode, ExRuntimeNotFound);
  m = match(GuestPause(), kDocker, "darwin");
  EXPECT_EQ(m.ID, "RT_DOCKER_RESTART");

  EXPECT_EQ(match(GuestUnpause(), "list paused: exit status 1").ID, "");

  Kind never = GuestUnpause();
  never.NoMatch = true;
  EXPECT_EQ(match(never, "no space left on device").ID, "");

  // The error's whole text counts, its causes' texts included.
  platform::Error wrapped = platform::Error::Wrap(
      "unpausing", platform::Error("sudo systemctl restart crio: exit status 5"));
  m = MatchKnownIssue(GuestUnpause(), wrapped, "linux").value_or(Match{});
  EXPECT_EQ(m.ID, "RT_CRIO_EXIT_5");
}

TEST_F(Reasons, ATextWithBytesThatAreNotUTF8StillMatches) {
  // A command's raw output, as it lands in an error: a stray byte inside
  // what a pattern's "." spans, and others around it.
  struct Case {
    std::string text;
    const char* id;
  } cases[] = {
      {"ERROR \xff the number of available CPUs 1 is less than the required 2",
       "RSRC_INSUFFICIENT_CORES"},
      {"Error downloading \xc3(\x80 x: connection reset by peer", "INET_RESET_BY_PEER"},
      {"\xed\xa0\x80 mkdir /var/lib/x: no space left on device \xf8", "GUEST_PROVISION_NOSPACE"},
      {"Error opening service\xe2\x82 x not found", "SVC_OPEN_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    auto m = MatchKnownIssue(GuestPause(), platform::Error(c.text), "linux");
    ASSERT_TRUE(m) << c.id;
    EXPECT_EQ(m->ID, c.id);
  }
}

TEST_F(Reasons, IssueURLsFollowTheIssueNumbers) {
  for (const Match& m : knownIssues()) {
    if (m.ID != "GUEST_DOES_NOT_EXIST") continue;
    std::string base = settings::kIssueTracker;
    EXPECT_EQ(m.IssueURLs(), (std::vector<std::string>{base + "/3864", base + "/6087"}));
  }
  EXPECT_TRUE(GuestPause().IssueURLs().empty());
}

TEST_F(Reasons, FileSharingAdviceNamesTheHomeDirectory) {
  for (const Match& m : knownIssues()) {
    if (m.ID != "PR_DOCKER_FILE_SHARING") continue;
    EXPECT_TRUE(
        m.Advice.starts_with("There are a couple ways to enable the required file sharing:\n"));
    // HOMEDRIVE and HOMEPATH are unset here: two blanks before "directory".
    EXPECT_TRUE(m.Advice.ends_with("Docker Desktop for the  directory"));
  }
}

TEST_F(Reasons, PrintsWithFieldNames) {
  EXPECT_EQ(fmt::format("{}", GuestUnpause()),
            "{ID:GUEST_UNPAUSE ExitCode:80 Style:0 Advice: URL: Issues:[] NewIssueLink:false "
            "NoMatch:false}");
}

}  // namespace
}  // namespace lindmoor::reason
