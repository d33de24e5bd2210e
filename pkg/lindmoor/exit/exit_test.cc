/*
 * Each test runs a process-ending call in a forked gtest death-test child, then checks its exit
 * code and what it left in a file. Most go through Child, where a log sink writes every entry to a
 * TempFile that the parent splits up and compares once the child is gone. Console lines show up
 * among these entries with "[unset outFile]" or "[unset errFile]" in front, because no console
 * sink is set there. The shell and JSON tests read standard output and the event stream from a
 * file instead. SetUpTestSuite must come first, since the children inherit the tables it fills.
 */
#include "pkg/lindmoor/exit/exit.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/lindmoor/out/register/register.h"
#include "pkg/lindmoor/translate/translate.h"
#include "settings.h"
#include "test/support/temp_dir.h"

namespace lindmoor::exit {
namespace {

// Diagnostic entries of a child process, written through to a file as they
// come, since the child ends without unwinding.
class ThroughSink : public platform::log::CaptureSink {
 public:
  // The descriptor is borrowed: the TempFile that opened it also closes it, so it must outlive the
  // sink.
  explicit ThroughSink(int fd) : fd_(fd) {}

 protected:
  // Writes one record per entry: a severity letter, the text and the byte 0x1e. A newline could
  // not separate records, because the console texts themselves contain newlines.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Only the exact level warn gives 'W'; err and anything above it give 'E', and whatever is
    // left, info or lower, gives 'I'.
    char level = msg.level == spdlog::level::warn  ? 'W'
                 : msg.level >= spdlog::level::err ? 'E'
                                                   : 'I';
    std::string rec = level + std::string(msg.payload.data(), msg.payload.size()) + '\x1e';
    (void)!::write(fd_, rec.data(), rec.size());
  }

 private:
  int fd_;
};

// A new file at `path`, open for reading and writing, removed with the object.
class TempFile {
 public:
  // O_EXCL refuses a path that already exists, so a path can be used again only after the earlier
  // object has unlinked it. Child relies on this when a test calls it twice with the same "/log".
  explicit TempFile(std::string path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)), path_(std::move(path)) {}
  ~TempFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  // Opens the path anew and so reads from the start. The offset of fd_ is shared with the forked
  // child and has moved on with its writes.
  std::string Read() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The entries as "W:text", "E:text".
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    std::string all = Read();
    // For "Wa\x1eEb\x1e" the first separator is at 2, which yields "W:a" and moves start to 3; the
    // next is at 5 and yields "E:b". This relies on sink_it_ ending every record with the
    // separator.
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find('\x1e', start);
      out.push_back(all.substr(start, 1) + ":" + all.substr(start + 1, end - start - 1));
      start = end + 1;
    }
    return out;
  }

 private:
  // Declared before path_ because members are initialised in this order: the constructor has to
  // open `path` before it moves from it.
  int fd_ = -1;
  std::string path_;
};

class Exit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // In this style the child is a plain fork of the running test, so it sees the captured locals,
    // the open descriptors and the tables filled below.
    GTEST_FLAG_SET(death_test_style, "fast");
    style::Init();
    translate::Init();
    out::register_::Init();
    reason::Init();
  }
  void SetUp() override {
    // A fixed, empty temporary directory, so that the issue box names it.
    ASSERT_FALSE(tmpdir_.path().empty());
    // With no entry whose name contains "lindmoor_", latestLogFilePath returns the directory
    // itself, and that is the path the box prints.
    setenv("TMPDIR", tmpdir_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  // Runs `body` in a child that must end with `code`; returns its entries.
  template <class F>
  std::vector<std::string> Child(int code, F body) {
    TempFile log(files_.path() + "/log");
    // The block runs in the child only, so a command, mode or flag set by `body` is gone before
    // the next child starts.
    EXPECT_EXIT(
        {
          platform::log::CaptureGuard through(true, std::make_shared<ThroughSink>(log.fd()));
          body();
        },
        ::testing::ExitedWithCode(code), "");
    return log.Entries();
  }

  // Both are made before SetUp names the first as TMPDIR, so that the
  // files of a run stay out of it.
  test::support::TempDir tmpdir_;
  test::support::TempDir files_;
};

// The error text matches no known issue, so the caller's reason stays and NewIssueLink adds the
// box. "{{.ID}}" survives because Show passes the text as the value of fatal_msg and not as a
// template.
TEST_F(Exit, UnmatchedErrorShowsTheCallersReasonAndTheIssueBox) {
  std::vector<std::string> e = Child(80, [] {
    Error(reason::GuestUnpause(), "Unpause",
          platform::Error("list paused: docker ps --format={{.ID}}: exit status 1"));
  });
  // In DisplayText's order: opening blank line, failure line, the empty styled line before the
  // box, the box, closing blank line.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0], "W:[unset outFile]: \n");
  EXPECT_EQ(e[1],
            "E:[unset errFile]: X Exiting due to GUEST_UNPAUSE: Unpause: list paused: docker ps "
            "--format={{.ID}}: exit status 1\n");
  EXPECT_EQ(e[2], "E:[unset errFile]: * \n");
  EXPECT_TRUE(e[3].starts_with("E:[unset errFile]: ╭")) << e[3];
  EXPECT_NE(e[3].find("If the above advice does not help, please let us know:"), std::string::npos);
  EXPECT_NE(e[3].find(std::string("* - ") + tmpdir_.path()), std::string::npos) << e[3];
  EXPECT_EQ(e[4], "W:[unset outFile]: \n");
}

// The flag that limits the box to one per process is set in the child, so the second child shows a
// box of its own.
TEST_F(Exit, TheIssueBoxOfTheStartCommandAsksForNoLogFile) {
  std::vector<std::string> e = Child(80, [] {
    out::SetCommand("start");
    Error(reason::GuestUnpause(), "Unpause", platform::Error("exit status 1"));
  });
  ASSERT_EQ(e.size(), 5u);
  EXPECT_NE(e[3].find("attach logs.txt to the GitHub issue."), std::string::npos) << e[3];
  EXPECT_EQ(e[3].find("Please also attach the following file"), std::string::npos) << e[3];

  // Any other command gets the log file's lines.
  e = Child(80, [] {
    out::SetCommand("delete");
    Error(reason::GuestUnpause(), "Unpause", platform::Error("exit status 1"));
  });
  ASSERT_EQ(e.size(), 5u);
  EXPECT_NE(e[3].find("Please also attach the following file"), std::string::npos) << e[3];
}

// A match replaces the caller's reason entirely: GUEST_PAUSE and the "Pause: " prefix are gone,
// and the exit code is that of the matched row. NewIssueLink is set only for unmatched errors, so
// no box follows.
TEST_F(Exit, KnownIssueShowsTheErrorTextAsItIsWithTheRowsAdviceAndCode) {
  std::vector<std::string> e = Child(reason::ExInsufficientStorage, [] {
    Error(reason::GuestPause(), "Pause",
          platform::Error("docker ps --format={{.ID}} &amp;: write /x: no space left on device"));
  });
  EXPECT_EQ(e, (std::vector<std::string>{
                   "W:[unset outFile]: \n",
                   "E:[unset errFile]: X Exiting due to GUEST_PROVISION_NOSPACE: docker ps "
                   "--format={{.ID}} &amp;: write /x: no space left on device\n",
                   "E:[unset errFile]: * Suggestion: Ensure you have at least 20GB of free disk "
                   "space.\n",
                   "W:[unset outFile]: \n",
               }));

  // Issue numbers and a documentation link of the row follow its advice.
  e = Child(reason::ExRuntimeUnavailable, [] {
    Error(reason::GuestUnpause(), "Unpause",
          platform::Error("sudo systemctl restart crio: exit status 5"));
  });
  // The entry at 2, not compared here, is the advice, which DisplayText puts before the
  // documentation link. A single issue number selects the "Related issue:" form.
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[1],
            "E:[unset errFile]: X Exiting due to RT_CRIO_EXIT_5: sudo systemctl restart "
            "crio: exit status 5\n");
  EXPECT_EQ(e[3], "E:[unset errFile]: * Documentation: " + std::string(settings::kDocsSite) +
                      "/docs/runtimes/cri-o/#troubleshooting\n");
  EXPECT_EQ(e[4], "E:[unset errFile]: * Related issue: " + std::string(settings::kIssueTracker) +
                      "/5532\n");
  EXPECT_EQ(e[5], "W:[unset outFile]: \n");
}

// The entry about the missing ID comes first and still shows ExitCode:0 and Style:0, because Show
// logs the reason before it fills in the defaults. The empty ID then leaves nothing between "due
// to" and the colon.
TEST_F(Exit, MessageFillsItsTemplateAndSuppliesDefaults) {
  reason::Kind k;  // no ID, no exit code, no style
  std::vector<std::string> e = Child(reason::ExProgramError, [&] {
    Message(k, "cannot use {{.name}}", {out::V{{"name", "x&amp;y"}}});
  });
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0],
            "E:supplied reason has no ID: {ID: ExitCode:0 Style:0 Advice: URL: Issues:[] "
            "NewIssueLink:false NoMatch:false}");
  EXPECT_EQ(e[2], "E:[unset errFile]: X Exiting due to : cannot use x&amp;y\n");
}

// The child redirects its own descriptor 1, so the parent's standard output is untouched.
TEST_F(Exit, ShellModeWritesTheCodeToStandardOutput) {
  TempFile stdout_file(files_.path() + "/stdout");
  EXPECT_EXIT(
      {
        dup2(stdout_file.fd(), STDOUT_FILENO);
        SetShell(true);
        Code(80);
      },
      ::testing::ExitedWithCode(80), "");
  EXPECT_EQ(stdout_file.Read(), "false exit code 80\n");
}

// In JSON mode Show uses the bare template "{{.fatal_msg}}", so the message has no "Exiting due
// to" part.
TEST_F(Exit, JsonModeEventCarriesTheErrorTextAsItIs) {
  TempFile events(files_.path() + "/events");
  EXPECT_EXIT(
      {
        out::register_::SetOutput(std::make_shared<out::FileWriter>(events.fd()));
        out::SetJSON(true);
        Error(reason::GuestPause(), "Pause", platform::Error("x {{.ID}}: no space left on device"));
      },
      ::testing::ExitedWithCode(reason::ExInsufficientStorage), "");
  // parse rejects anything after the first JSON value, so this also checks that the child wrote
  // exactly one event.
  nlohmann::json ev = nlohmann::json::parse(events.Read());
  EXPECT_EQ(ev["data"]["message"], "x {{.ID}}: no space left on device");
  EXPECT_EQ(ev["data"]["exitcode"], "26");
  EXPECT_EQ(ev["data"]["name"], "GUEST_PROVISION_NOSPACE");
}

}  // namespace
}  // namespace lindmoor::exit
