/*
 * Exercises binary downloads, the download lock, progress trackers and preload checks without
 * reaching outside the machine. Most tests replace the package's hooks with lambdas, point
 * LINDMOOR_HOME at a temporary directory and then examine the files, log texts and call counts
 * left behind. Time-dependent tests run on a fake clock, so they neither sleep nor depend on which
 * thread runs first. The race test is the exception: it starts this program twice more as real
 * processes, steers them through pipes and serves them from a loopback server. Hooks, environment
 * and output mode are process-wide, so whatever a test changes has to be put back before the next
 * one.
 */
#include "pkg/lindmoor/download/download.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/lindmoor/download/hooks.h"
#include "pkg/lindmoor/out/out.h"
#include "pkg/lindmoor/out/register/register.h"
#include "platform/clock/clock.h"
#include "platform/digest/digest.h"
#include "platform/httpclient/fetch.h"
#include "platform/log/log.h"
#include "platform/settings/settings.h"
#include "test/support/fake_http_server.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"

namespace lindmoor::download {
namespace {

namespace fs = std::filesystem;
using platform::Status;
using test::support::ReadFile;

// True if at least one text holds the part as a substring; an empty list gives false.
bool Contains(const std::vector<std::string>& texts, std::string_view part) {
  for (const auto& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// A state directory of its own, and the package's seams put back afterwards.
class DownloadTest : public ::testing::Test {
 protected:
  // The memo of preload answers outlives a single test, so it is cleared here as well as in
  // TearDown; an answer stored by an earlier test would otherwise be returned without asking the
  // hooks.
  void SetUp() override {
    const char* old = std::getenv("LINDMOOR_HOME");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned. An empty optional records that the variable was not set at all.
    if (old != nullptr) old_home_ = old;
    setenv("LINDMOOR_HOME", home_.path().c_str(), 1);
    ResetPreloadStates();
  }
  // Runs even when a test stops at a failed ASSERT, so hooks whose lambdas capture that test's
  // locals by reference do not outlive them.
  void TearDown() override {
    SetDownloadMock(nullptr);
    SetCheckCache(nullptr);
    SetCheckRemotePreloadExists(nullptr);
    SetStdoutIsTerminal(std::nullopt);
    ResetPreloadStates();
    if (old_home_) {
      setenv("LINDMOOR_HOME", old_home_->c_str(), 1);
    } else {
      // A variable that was unset before is removed again, since an empty value is not the same as
      // none.
      unsetenv("LINDMOOR_HOME");
    }
  }
  // Spells out the expected layout by hand instead of asking the package for it, so a change of
  // the cache layout makes these tests fail.
  std::string Cache(const std::string& rest) {
    return (home_ / ".lindmoor" / "cache" / rest).string();
  }
  test::support::TempDir home_;
  std::optional<std::string> old_home_;
};

// The minor version picks the checksum: v1.16.15 is expected to use .sha1 and v1.17.0 .sha256. An
// empty base stands for the public release address, while a given base replaces it in both the
// file URL and the checksum URL.
TEST(BinaryURL, TheChecksumFileFollowsTheVersion) {
  struct Case {
    const char* version;
    const char* base;
    const char* want;
  } cases[] = {
      {"v1.16.15", "",
       "https://dl.k8s.io/release/v1.16.15/bin/linux/amd64/kubeadm?checksum=file:"
       "https://dl.k8s.io/release/v1.16.15/bin/linux/amd64/kubeadm.sha1"},
      {"v1.17.0", "",
       "https://dl.k8s.io/release/v1.17.0/bin/linux/amd64/kubeadm?checksum=file:"
       "https://dl.k8s.io/release/v1.17.0/bin/linux/amd64/kubeadm.sha256"},
      {"v1.30.2", "http://127.0.0.1:8/r",
       "http://127.0.0.1:8/r/v1.30.2/bin/linux/amd64/kubeadm?checksum=file:"
       "http://127.0.0.1:8/r/v1.30.2/bin/linux/amd64/kubeadm.sha256"},
  };
  for (const Case& c : cases) {
    auto url = binaryWithChecksumURL("kubeadm", c.version, "linux", "amd64", c.base);
    ASSERT_TRUE(url) << url.error().Text();
    EXPECT_EQ(*url, c.want);
  }
  // A version that cannot be parsed gives an error rather than a URL with a guessed checksum type.
  EXPECT_FALSE(binaryWithChecksumURL("kubeadm", "v1.x", "linux", "amd64", ""));
  EXPECT_FALSE(binaryWithChecksumURL("kubeadm", "", "linux", "amd64", ""));
}

// Each row spoils one element: a name that climbs out, a version of "..", a slash in the system,
// an empty architecture, an empty name. The zero call count and the absent cache directory show
// that the refusal comes before both the fetch and any directory is made.
TEST_F(DownloadTest, BinaryRefusesElementsThatLeaveTheCache) {
  int calls = 0;
  SetDownloadMock([&](const std::string&, const std::string&) -> Status {
    ++calls;
    return platform::Ok();
  });
  struct Case {
    const char *name, *version, *os, *arch;
  } cases[] = {{"../kubeadm", "v1.30.0", "linux", "amd64"},
               {"kubeadm", "..", "linux", "amd64"},
               {"kubeadm", "v1.30.0", "a/b", "amd64"},
               {"kubeadm", "v1.30.0", "linux", ""},
               {"", "v1.30.0", "linux", "amd64"}};
  for (const Case& c : cases) {
    auto r = Binary(c.name, c.version, c.os, c.arch, "");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("refusing"), std::string::npos) << r.error().Text();
  }
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(home_ / ".lindmoor" / "cache"));
}

// Two rounds ask for the same two binaries, so four calls of Binary must lead to just two
// downloads; the second round is answered from the cache. The test expects to run on linux/amd64,
// as that binary is the one that must become executable.
TEST_F(DownloadTest, BinaryFetchesOnceAndMakesOnlyTheHostsBinariesExecutable) {
  std::vector<std::string> calls;
  SetDownloadMock([&](const std::string& src, const std::string& dst) -> Status {
    calls.push_back(src);
    // The mock writes straight to dst, so the parent directory has to exist before the hook is
    // called.
    EXPECT_TRUE(fs::is_directory(fs::path(dst).parent_path()));
    std::ofstream(dst) << "binary";
    // A fixed mode makes the later check independent of the umask: 0755 can then only come from
    // Binary, and 0644 means that it left the file alone.
    chmod(dst.c_str(), 0644);
    return platform::Ok();
  });
  auto capture = platform::log::CaptureDiagnostic();
  for (int round = 0; round < 2; ++round) {
    auto linux = Binary("kubeadm", "v1.30.0", "linux", "amd64", "");
    ASSERT_TRUE(linux) << linux.error().Text();
    EXPECT_EQ(*linux, Cache("linux/amd64/v1.30.0/kubeadm"));
    auto arm = Binary("kubectl", "v1.30.0", "darwin", "arm64", "");
    ASSERT_TRUE(arm) << arm.error().Text();
    EXPECT_EQ(*arm, Cache("darwin/arm64/v1.30.0/kubectl"));
  }
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].find("https://dl.k8s.io/release/v1.30.0/bin/linux/amd64/kubeadm?"), 0u);
  // Masking with perms::all keeps the nine rwx bits and drops set-id and sticky bits from the
  // comparison.
  EXPECT_EQ(fs::status(Cache("linux/amd64/v1.30.0/kubeadm")).permissions() & fs::perms::all,
            fs::perms(0755));
  EXPECT_EQ(fs::status(Cache("darwin/arm64/v1.30.0/kubectl")).permissions() & fs::perms::all,
            fs::perms(0644));
  EXPECT_TRUE(Contains(capture.sink().Texts(), "Not caching binary, using https://dl.k8s.io/"));
  // The lock's name is derived from the path; no file of that name is made.
  EXPECT_FALSE(fs::exists(Cache("linux/amd64/v1.30.0/kubeadm.lock")));
}

// The error text has three parts in order: the fixed prefix, the full source URL with its checksum
// query, and the getter's own message. The given base appears twice, once for the file and once
// for its .sha256.
TEST_F(DownloadTest, FailuresAreWrappedAndLeaveNoBinary) {
  SetDownloadMock([](const std::string&, const std::string&) -> Status {
    return platform::Error("getter: boom");
  });
  auto r = Binary("kubelet", "v1.30.0", "linux", "amd64", "http://127.0.0.1:1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "download failed: http://127.0.0.1:1/v1.30.0/bin/linux/amd64/kubelet?checksum=file:"
            "http://127.0.0.1:1/v1.30.0/bin/linux/amd64/kubelet.sha256: getter: boom");
  EXPECT_FALSE(fs::exists(Cache("linux/amd64/v1.30.0/kubelet")));
}

// The accepted rows end in "_test" after an underscore-only name or in ".test". Names such as
// "latest" and "contest" share the last letters but must pass as ordinary programs, as must
// "e2e-download_test" and an empty path.
TEST(UnitTestGuard, RefusesTestProgramsAndNothingThatMerelyEndsInThoseLetters) {
  struct Case {
    const char* path;
    bool test;
  } cases[] = {
      {"/build/pkg/lindmoor/download/pkg_lindmoor_download_test", true},
      {"/build/download.test", true},
      {"/build/e2e-download_test", false},
      {"/opt/lindmoor/latest", false},
      {"/usr/local/bin/contest", false},
      {"/bin/hushgate", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::LooksLikeUnitTest(c.path), c.test) << c.path;
}

// No mock is set, so the guard for test programs has to stop the transfer. The refusal comes after
// the target's directory has been made, which the last two checks rely on.
TEST_F(DownloadTest, AnUnmockedDownloadUnderTestIsRefused) {
  std::string dst = Cache("linux/amd64/v1.30.0/kubeadm");
  Status st = download("https://dl.k8s.io/x", dst);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unmocked download under test");
  EXPECT_TRUE(fs::is_directory(fs::path(dst).parent_path()));
  // umask returns the mask that was in force until this call, the one the directory was made
  // under. A mask of 022 gives 0755 as the expected mode, and 077 gives 0700.
  EXPECT_EQ(fs::status(fs::path(dst).parent_path()).permissions() & fs::perms::all,
            fs::perms(0755) & ~fs::perms(umask(022)));
}

// The first half holds the lock so that lockDownload runs into its five-minute limit, which passes
// on the fake clock. That is far beyond the 100 ms mark, so the notice must show; the second half
// finds the lock free and must stay silent.
TEST_F(DownloadTest, TheWaitingNoticeShowsAfterAMomentAndTheLockTimesOut) {
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock scoped(clock);
  std::string path = Cache("linux/amd64/v1.30.0/kubeadm.lock");
  util::lock::Spec spec = util::lock::PathMutexSpec(path);
  // A zero time-out makes this Acquire fail at once instead of waiting, should the lock be taken
  // already.
  spec.timeout = std::chrono::seconds(0);
  auto held = util::lock::Acquire(spec);
  ASSERT_TRUE(held) << held.error().Text();
  auto capture = platform::log::CaptureDiagnostic();
  auto r = lockDownload(path);
  ASSERT_FALSE(r);
  // The text carries the spec that lockDownload builds for itself, hence Timeout:5m0s and not the
  // zero set above; only the name is shared, because both specs derive it from the same path.
  EXPECT_EQ(r.error().Text(),
            "failed to acquire lock \"" + path + "\": {Name:" + spec.name +
                " Clock:process Delay:500ms Timeout:5m0s}: timeout acquiring mutex");
  EXPECT_TRUE(Contains(capture.sink().Texts(),
                       "Another lindmoor instance is downloading dependencies... "));
  held->Release();
  // The sink still holds the notice from the first half, which would make the last check fail.
  capture.sink().Clear();
  auto free = lockDownload(path);
  ASSERT_TRUE(free) << free.error().Text();
  EXPECT_FALSE(Contains(capture.sink().Texts(), "Another lindmoor instance"));
}

// A sink that the out layer writes to, over a pipe's write end.
class PipeSink : public out::FdWriter {
 public:
  explicit PipeSink(int fd) : fd_(fd) {}
  platform::Result<size_t> Write(std::string_view data) override {
    // A partial write counts as a failure, so the caller either gets the full length back or an
    // error.
    if (write(fd_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      return platform::Error("short write");
    }
    return data.size();
  }
  uintptr_t Fd() const override { return static_cast<uintptr_t>(fd_); }

 private:
  int fd_;
};

// Reads until the wanted text has appeared, and returns everything read so far. It searches the
// whole collected text each time, so a phrase split over two reads is still found. End of file or
// a read error ends the loop too, which lets the caller's check fail and show the text instead of
// hanging.
std::string ReadUntil(int fd, std::string_view want) {
  std::string got;
  char buf[256];
  while (got.find(want) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The racing processes are fresh runs of this program (a child of a forked
// threaded process may inherit a held lock), each running RaceHelper.Process
// in the role its environment names, with its pipe ends at descriptors 3
// and 4.
constexpr int kFirstFd = 3;
constexpr int kSecondFd = 4;

// A plain TEST and not a DownloadTest on purpose: the fixture would give each process a home of
// its own, and the two would never meet at the same lock or cache. Here both inherit LINDMOOR_HOME
// from the racing test. In an ordinary run the role is unset and the test skips itself.
TEST(RaceHelper, Process) {
  const char* role = std::getenv("HG_RACE_ROLE");
  const char* base = std::getenv("HG_RACE_BASE");
  if (role == nullptr || base == nullptr) {
    GTEST_SKIP() << "runs only as a process of TwoProcessesRacingForABinaryFetchItOnce";
  }
  bool downloaded = false;
  if (std::string_view(role) == "first") {
    // Says when it holds the lock and is downloading, then waits to be told
    // to go on and fetches for real from the loopback server.
    SetDownloadMock([&](const std::string& src, const std::string& dst) -> Status {
      downloaded = true;
      (void)!write(kFirstFd, "i", 1);
      char c;
      // If the parent goes away, its end of the pipe closes and read returns 0; the download then
      // fails instead of waiting forever.
      if (read(kSecondFd, &c, 1) != 1) return platform::Error("no go");
      auto [url, sums] = platform::httpclient::SplitChecksumQuery(src);
      return platform::httpclient::FetchFile({url, dst, std::nullopt, sums, nullptr});
    });
  } else {
    // Sends what the out layer prints into the pipe, where the parent waits for the waiting
    // notice.
    out::SetOutFile(std::make_shared<PipeSink>(kFirstFd));
    SetDownloadMock([&](const std::string&, const std::string&) -> Status {
      downloaded = true;
      // A second download is an error, so Binary fails as well as the flag being set, and the
      // process exits with 1.
      return platform::Error("second download");
    });
  }
  auto r = Binary("kubeadm", "v1.30.0", "linux", "amd64", base);
  // The first must download, the second must not.
  bool ok = r && downloaded == (std::string_view(role) == "first");
  // The exit code is the whole verdict the parent sees. _exit ends the process at once, without
  // the remaining test run or its report.
  _exit(ok ? 0 : 1);
}

// Starts this program as a racing process with `fds` at descriptors 3 and 4.
pid_t StartRacer(const char* role, const std::string& base, std::vector<int> fds) {
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=RaceHelper.Process";
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string("HG_RACE_ROLE=") + role);
  env_text.push_back("HG_RACE_BASE=" + base);
  // The argument and environment arrays hold bare pointers into exe, filter and env_text. Those
  // strings must therefore not change or grow from here until execve has run.
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  // All allocation is done before the fork: in the child of a threaded process the heap's lock may
  // be held by a thread that no longer exists.
  envp.reserve(env_text.size() + 1);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    for (size_t i = 0; i < fds.size(); ++i) {
      // A descriptor made by dup2 does not carry the close-on-exec flag, so 3 and 4 stay open in
      // the new program while the pipe ends opened with O_CLOEXEC close.
      if (dup2(fds[i], kFirstFd + static_cast<int>(i)) < 0) _exit(127);
    }
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Reached by the parent alone, since the child either becomes the new program or exits with 127.
  // A failed fork comes back as -1, which callers check for.
  return pid;
}

// The order is forced by pipes, not by sleeps. The first process reports that it is inside its
// download and so holds the lock; the second is started and must print the waiting notice; only
// then is the first told to go on. Both must exit with 0, and the file must hold the server's
// body.
TEST_F(DownloadTest, TwoProcessesRacingForABinaryFetchItOnce) {
  const std::string body(100000, 'k');
  // The answers are handed out in order, so the checksum comes first and the binary second,
  // matching the order in which the fetch asks for them.
  test::support::FakeServer server(
      {test::support::Answer("200 OK",
                             platform::digest::Hex(platform::digest::Algorithm::kSHA256, body)),
       test::support::Answer("200 OK", body)});
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/release";
  int in_download[2], go[2], notice[2];
  // Close-on-exec keeps the racers from inheriting pipe ends that are not theirs; a stray write
  // end would keep a reader from ever seeing end of file.
  ASSERT_EQ(pipe2(in_download, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(notice, O_CLOEXEC), 0);

  pid_t first = StartRacer("first", base, {in_download[1], go[0]});
  ASSERT_GT(first, 0);
  // With the parent's copy closed, the read below returns 0 if the first process dies early, and
  // the test fails instead of blocking. The same holds for the notice pipe further down.
  close(in_download[1]);
  close(go[0]);
  char c = 0;
  ASSERT_EQ(read(in_download[0], &c, 1), 1);

  // The second must wait, say so, and then find the binary in the cache.
  pid_t second = StartRacer("second", base, {notice[1]});
  ASSERT_GT(second, 0);
  close(notice[1]);
  std::string shown = ReadUntil(notice[0], "downloading dependencies");
  EXPECT_NE(shown.find("Another lindmoor instance is downloading dependencies... "),
            std::string::npos)
      << shown;
  ASSERT_EQ(write(go[1], "g", 1), 1);

  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {in_download[0], go[1], notice[0]}) close(fd);
  EXPECT_EQ(ReadFile(Cache("linux/amd64/v1.30.0/kubeadm")), body);
  // One request for the checksum and one for the binary: the whole race cost a single fetch.
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Without a terminal there is no tracker, whatever the output mode. On a terminal, GITHUB_ACTIONS
// set to "true" turns it off too, while "false" does not; JSON mode then picks the event tracker
// over the bar.
TEST_F(DownloadTest, TheTrackerFollowsTheTerminalTheCIAndTheOutputMode) {
  const char* old = std::getenv("GITHUB_ACTIONS");
  // Copied before the loop changes the variable, because the pointer from getenv may not survive a
  // setenv.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Case {
    bool terminal;
    const char* actions;
    bool json;
    Tracker* want;
  } cases[] = {
      {false, nullptr, false, nullptr},
      {false, nullptr, true, nullptr},
      {true, "true", false, nullptr},
      {true, "false", false, &DefaultProgressBar()},
      {true, nullptr, true, &DefaultJSONOutput()},
  };
  for (const Case& c : cases) {
    SetStdoutIsTerminal(c.terminal);
    if (c.actions) {
      setenv("GITHUB_ACTIONS", c.actions, 1);
    } else {
      unsetenv("GITHUB_ACTIONS");
    }
    out::SetJSON(c.json);
    EXPECT_EQ(ChooseTracker(), c.want) << c.terminal << " " << (c.actions ? c.actions : "-");
  }
  out::SetJSON(false);
  if (saved) {
    setenv("GITHUB_ACTIONS", saved->c_str(), 1);
  } else {
    unsetenv("GITHUB_ACTIONS");
  }
}

// Traced for a total of 4: "ab" makes 0.5 but no time has passed, so nothing is sent; two seconds
// later "c" gives 0.75; "d" follows at once but completes the file and gives 1. With the two
// opening events and one "inf" for the unknown total, that makes five lines.
TEST(Progress, JSONEventsComeAtMostEverySecondAndAtTheEnd) {
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock scoped(clock);
  auto events = std::make_shared<platform::io::StringWriter>();
  out::register_::SetOutput(events);
  platform::io::StringWriter store;
  {
    auto s = DefaultJSONOutput().TrackProgress("https://h/kubeadm", 0, 4, store);
    ASSERT_TRUE(s->Write("ab"));
    clock.Advance(std::chrono::seconds(2));
    ASSERT_TRUE(s->Write("c"));
    ASSERT_TRUE(s->Write("d"));
  }
  {
    auto s = DefaultJSONOutput().TrackProgress("https://h/unknown", 0, 0, store);
    clock.Advance(std::chrono::seconds(2));
    ASSERT_TRUE(s->Write("e"));
  }
  out::register_::SetOutput(nullptr);
  EXPECT_EQ(store.Text(), "abcde");
  std::vector<nlohmann::json> seen;
  std::istringstream lines(events->Text());
  for (std::string line; std::getline(lines, line);) seen.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(seen.size(), 5u) << events->Text();
  EXPECT_EQ(seen[0]["data"]["artifact"], "https://h/kubeadm");
  EXPECT_FALSE(seen[0]["data"].contains("progress"));
  EXPECT_EQ(seen[1]["data"]["progress"], "0.75");
  EXPECT_EQ(seen[2]["data"]["progress"], "1");
  EXPECT_EQ(seen[3]["data"]["artifact"], "https://h/unknown");
  EXPECT_EQ(seen[4]["data"]["progress"], "inf");
}

// The name without its query is "kubeadm-with-a-rather-long-name-indeed"; its first 27 characters
// end in "long-", and three dots follow.
TEST(Progress, TheBarShowsAShortNameAndEndsItsLine) {
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock scoped(clock);
  auto screen = std::make_shared<platform::io::StringWriter>();
  DefaultProgressBar().SetOutput(screen);
  platform::io::StringWriter store;
  {
    // The stream lives in a block of its own because its destructor finishes the bar, and the
    // check for the closing newline needs that to have happened.
    auto s = DefaultProgressBar().TrackProgress(
        "https://h/v1/kubeadm-with-a-rather-long-name-indeed?checksum=file:https://h/x.sha256", 0,
        3, store);
    ASSERT_TRUE(s->Write("abc"));
  }
  DefaultProgressBar().SetOutput(nullptr);
  EXPECT_EQ(store.Text(), "abc");
  const std::string& text = screen->Text();
  EXPECT_NE(text.find("\r    > kubeadm-with-a-rather-long-...: 3 B / 3 B ["), std::string::npos)
      << text;
  EXPECT_NE(text.find("100.00%"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

// The runtime "crio" is spelled "cri-o" in the name and is the one paired with overlay; docker and
// containerd get overlay2. The URL repeats the two version parts as directories before the same
// file name.
TEST(Preload, ArchiveNamesPathsAndURLs) {
  EXPECT_EQ(TarballName("v1.30.0", "crio"),
            "preloaded-images-k8s-v18-v1.30.0-cri-o-overlay-amd64.tar.lz4");
  EXPECT_EQ(TarballName("v1.30.0", "docker"),
            "preloaded-images-k8s-v18-v1.30.0-docker-overlay2-amd64.tar.lz4");
  EXPECT_EQ(TarballName("v1.30.0", "containerd"),
            "preloaded-images-k8s-v18-v1.30.0-containerd-overlay2-amd64.tar.lz4");
  EXPECT_EQ(remoteTarballURL("v1.30.0", "docker"),
            "https://storage.lindmoor.example/lindmoor-preloaded-volume-tarballs/v18/v1.30.0/"
            "preloaded-images-k8s-v18-v1.30.0-docker-overlay2-amd64.tar.lz4");
  EXPECT_TRUE(TarballPath("v1.30.0", "docker")
                  .ends_with("/cache/preloaded-tarball/"
                             "preloaded-images-k8s-v18-v1.30.0-docker-overlay2-amd64.tar.lz4"));
}

TEST_F(DownloadTest, PreloadExistsAsksTheDriverTheSettingTheDiscAndOnceTheNetwork) {
  // The lambda below reads this map by reference, so entries added later in the test appear as
  // files on disc with the given size.
  std::map<std::string, int64_t> files;
  SetCheckCache([&](const std::string& path) -> std::optional<int64_t> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  });
  int remote_calls = 0;
  bool remote_answer = false;
  SetCheckRemotePreloadExists([&](std::string_view, std::string_view) {
    ++remote_calls;
    return remote_answer;
  });
  // Drivers without a preload, forced or not; and no preload unless asked.
  EXPECT_FALSE(PreloadExists("v1.30.0", "docker", "ssh", true));
  EXPECT_FALSE(PreloadExists("v1.30.0", "docker", "none", true));
  // This call and the next depend on the preload setting being off; force left out and force false
  // then mean the same.
  EXPECT_FALSE(PreloadExists("v1.30.0", "docker", "docker"));
  EXPECT_FALSE(PreloadExists("v1.30.0", "docker", "docker", false));
  // Forced and with a supported driver, yet refused, because the version would leave the archive
  // directory.
  EXPECT_FALSE(PreloadExists("../../x", "docker", "docker", true));
  EXPECT_EQ(remote_calls, 0);

  // An empty local archive does not count: the remote check decides, once.
  files[TarballPath("v1.30.0", "docker")] = 0;
  EXPECT_FALSE(PreloadExists("v1.30.0", "docker", "docker", true));
  remote_answer = true;
  // The remote answer is now true, but the stored false is returned and the count stays at 1.
  EXPECT_FALSE(PreloadExists("v1.30.0", "docker", "docker", true));
  EXPECT_EQ(remote_calls, 1);

  // The setting stands in for the force flag; a local archive answers alone.
  platform::settings::Scoped preload("preload", true);
  files[TarballPath("v1.30.0", "containerd")] = 12345;
  EXPECT_TRUE(PreloadExists("v1.30.0", "containerd", "docker"));
  // This pair has no local archive and no stored answer, so it causes the second remote call; the
  // containerd archive above caused none.
  EXPECT_TRUE(PreloadExists("v1.29.0", "crio", "docker"));
  EXPECT_EQ(remote_calls, 2);
}

}  // namespace
}  // namespace lindmoor::download
