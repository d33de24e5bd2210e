/*
 * Tests the scripted runner by playing both sides: each test scripts entries, issues the
 * operations itself, then checks the results, the error texts and the record. Where the runner is
 * meant to fail a test, EXPECT_NONFATAL_FAILURE catches that failure and compares its message.
 * TextAsset stands in for the files that the copy and remove operations take. A test that leaves
 * an entry unused fails when its runner is destroyed, so the scripts must be played to their end.
 */
#include "test/support/fake_runner.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/process/command.h"

namespace test::support {
namespace {

using platform::process::Command;
using platform::process::MakeCommand;

// Just enough of an asset for the copy operations.
class TextAsset : public lindmoor::assets::CopyableFile {
 public:
  TextAsset(std::string text, std::string dir, std::string name)
      : text_(std::move(text)), dir_(std::move(dir)), name_(std::move(name)) {}
  platform::Result<size_t> Read(std::span<char> buf) override {
    // The subtraction cannot wrap: pos_ grows by no more than what is left, Write sets it back to
    // 0 and Seek does not move it.
    size_t n = std::min(buf.size(), text_.size() - pos_);
    text_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }
  // Replaces the whole text instead of adding to it, which suits CopyFrom, as that hands over all
  // bytes in one call. Setting pos_ to 0 makes the new text readable from its start.
  platform::Result<size_t> Write(std::string_view data) override {
    text_ = std::string(data);
    pos_ = 0;
    return data.size();
  }
  platform::Status Close() override { return platform::Ok(); }
  int64_t GetLength() override { return static_cast<int64_t>(text_.size()); }
  platform::Result<std::optional<lindmoor::assets::ModTime>> GetModTime() override {
    return std::optional<lindmoor::assets::ModTime>();
  }
  std::string GetPermissions() const override { return "0640"; }
  std::string GetSourcePath() const override { return "memory"; }
  std::string GetTargetDir() const override { return dir_; }
  std::string GetTargetName() const override { return name_; }
  std::string GetTargetPath() const override {
    // Avoids a double slash for the root directory: "/" and "preloaded.tar.lz4" give
    // "/preloaded.tar.lz4", which must equal the scripted path exactly.
    return dir_.ends_with('/') ? dir_ + name_ : dir_ + "/" + name_;
  }
  // Does not rewind, so an asset serves one Copy; a second would find pos_ at the end and record
  // no bytes.
  platform::Result<int64_t> Seek(int64_t, lindmoor::assets::Whence) override { return 0; }
  void SetLength(int64_t) override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string dir_;
  std::string name_;
  size_t pos_ = 0;
};

std::string ErrorText(const platform::Outcome<lindmoor::command::RunResult>& out) {
  // The placeholder lets a comparison fail with a readable message when there is no error, instead
  // of reading an empty optional.
  return out.error ? out.error->Text() : "<no error>";
}

// Covers the four ways a command can end: success, a nonzero status, a program that could not
// start and one ended by a signal.
TEST(FakeRunnerTest, AnswersLikeTheLocalRunner) {
  FakeRunner runner;
  runner.Expect({"docker", "ps"}).Stdout("a\nb\n");
  runner.Expect({"sudo", "systemctl", "start", "kubelet"}).Stdout("out").Stderr("err").Exit(1);
  // No code is given, so it stays 0: the command fails although its exit code looks like success,
  // which the checks on `missing` confirm.
  runner.Expect({"crictl", "ps"}).Fails(R"(exec: "crictl": executable file not found in $PATH)");
  runner.Expect({"stat", "-c", "%s %y", "/x"}).Fails("signal: killed", -1);

  auto ok = runner.RunCmd(MakeCommand("docker", {"ps"}));
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.value.Stdout, "a\nb\n");
  EXPECT_EQ(ok.value.ExitCode, 0);

  auto exit1 = runner.RunCmd(MakeCommand("sudo", {"systemctl", "start", "kubelet"}));
  // An ASSERT, since the checks that follow make sense just for a failed command.
  ASSERT_FALSE(exit1.ok());
  EXPECT_EQ(exit1.value.ExitCode, 1);
  EXPECT_EQ(exit1.value.Stderr, "err");
  EXPECT_EQ(ErrorText(exit1),
            "sudo systemctl start kubelet: exit status 1\nstdout:\nout\nstderr:\nerr");

  auto missing = runner.RunCmd(MakeCommand("crictl", {"ps"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.value.ExitCode, 0);
  EXPECT_EQ(
      ErrorText(missing),
      "crictl ps: exec: \"crictl\": executable file not found in $PATH\nstdout:\n\nstderr:\n");

  auto killed = runner.RunCmd(MakeCommand("stat", {"-c", "%s %y", "/x"}));
  EXPECT_EQ(killed.value.ExitCode, -1);
  // The argument with a blank appears quoted in the error's command line, and both output headings
  // stay even though nothing was printed.
  EXPECT_EQ(ErrorText(killed), "stat -c \"%s %y\" /x: signal: killed\nstdout:\n\nstderr:\n");
  EXPECT_EQ(runner.Pending(), 0u);
}

TEST(FakeRunnerTest, RecordsWhatEachCommandWasGiven) {
  FakeRunner runner;
  // Scripts the arguments alone; the environment and time-out set below play no part in matching
  // and are checked through the record.
  runner.Expect({"sudo", "systemctl", "disable", "kubelet"});
  runner.Expect({"sudo", "tee", "/f"}).Stdout("written").Stderr("warned");

  Command disable = MakeCommand("sudo", {"systemctl", "disable", "kubelet"});
  disable.env = std::vector<std::string>{"SYSTEMCTL_SKIP_SYSV=1"};
  disable.timeout = std::chrono::seconds(5);
  (void)runner.RunCmd(disable);

  Command tee = MakeCommand("sudo", {"tee", "/f"});
  tee.stdin_reader = std::make_shared<platform::io::StringReader>("input bytes");
  auto out = std::make_shared<platform::io::StringWriter>();
  auto err = std::make_shared<platform::io::StringWriter>();
  // The test keeps its own shared pointers to the writers, so it can read what arrived after the
  // command has been moved or destroyed.
  tee.stdout_writer = out;
  tee.stderr_writer = err;
  (void)runner.RunCmd(tee);

  std::vector<Call> calls = runner.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].env, std::vector<std::string>{"SYSTEMCTL_SKIP_SYSV=1"});
  EXPECT_EQ(calls[0].timeout, std::chrono::seconds(5));
  // The environment comes before the time-out, and each is shown because it was set.
  EXPECT_EQ(calls[0].Describe(),
            "sudo systemctl disable kubelet (env: [SYSTEMCTL_SKIP_SYSV=1]) (timeout: 5s)");
  // An environment that was not set stays absent in the record and does not turn into an empty
  // list.
  EXPECT_FALSE(calls[1].env.has_value());
  EXPECT_EQ(calls[1].stdin_text, "input bytes");
  EXPECT_EQ(out->Text(), "written");
  EXPECT_EQ(err->Text(), "warned");
  EXPECT_EQ(runner.Commands(),
            (std::vector<std::vector<std::string>>{{"sudo", "systemctl", "disable", "kubelet"},
                                                   {"sudo", "tee", "/f"}}));
}

TEST(FakeRunnerTest, AnUnexpectedOrOutOfOrderCommandFailsTheTest) {
  FakeRunner runner;
  runner.Expect({"a"});
  runner.Expect({"b"});
  // Declared outside the macro so that the result of the failing call can still be checked after
  // it.
  platform::Outcome<lindmoor::command::RunResult> got;
  // The macro wants exactly one nonfatal failure whose message contains this text. "b" is in the
  // script but second, so it shows that order counts and not just presence.
  EXPECT_NONFATAL_FAILURE(got = runner.RunCmd(MakeCommand("b")),
                          "got:      b\n  expected: a (entry 1 of the script)");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(ErrorText(got), "b: fake runner: unexpected command\nstdout:\n\nstderr:\n");
  // The script still waits for "a", then "b".
  EXPECT_TRUE(runner.RunCmd(MakeCommand("a")).ok());
  // Passes because the early "b" did not use up its entry.
  EXPECT_TRUE(runner.RunCmd(MakeCommand("b")).ok());
  // With both entries used, the message names the end of the script in place of an entry, and
  // shows the argument with a blank in quotes.
  EXPECT_NONFATAL_FAILURE((void)runner.RunCmd(MakeCommand("c", {"x y"})),
                          "got:      c \"x y\"\n  expected: nothing more: the script is done");
}

TEST(FakeRunnerTest, EntriesThatNeverCameFailTheTest) {
  // The inner block destroys the runner while the macro is still watching; a runner that outlived
  // it would fail this test for real. "a" is used up, so the count is 1, but "b" keeps its script
  // number 2.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeRunner runner;
        runner.Expect({"a"});
        runner.Expect({"b"});
        (void)runner.RunCmd(MakeCommand("a"));
      },
      "1 scripted operation(s) never came:\n    2. b\n");
}

TEST(FakeRunnerTest, StandingAnswersServeRepeatsAndTheScriptComesFirst) {
  FakeRunner runner;
  // Added before the scripted entry for the same command, to show that the script wins whatever
  // the order of setup.
  runner.Allow({"probe"}).Exit(3);
  runner.Expect({"probe"}).Stdout("scripted");
  EXPECT_EQ(runner.RunCmd(MakeCommand("probe")).value.Stdout, "scripted");
  // Repeats the command to show that a standing answer is not used up. Together with the scripted
  // call that makes 1 + 3 = 4 recorded commands.
  for (int i = 0; i < 3; ++i) {
    auto r = runner.RunCmd(MakeCommand("probe"));
    EXPECT_EQ(r.value.ExitCode, 3);
    EXPECT_EQ(ErrorText(r), "probe: exit status 3\nstdout:\n\nstderr:\n");
  }
  EXPECT_EQ(runner.Commands().size(), 4u);
}

TEST(FakeRunnerTest, StartedCommandsAnswerOnWait) {
  FakeRunner runner;
  runner.Expect({"sleep", "1"}).Stdout("done").Exit(2);
  // Uses up an entry made with Expect, as there is no separate call for started commands. The
  // start itself succeeds although the scripted exit code is 2; that failure shows up in WaitCmd.
  auto started = runner.StartCmd(MakeCommand("sleep", {"1"}));
  ASSERT_TRUE(started.ok());
  auto waited = runner.WaitCmd(*started.value);
  EXPECT_EQ(waited.value.Stdout, "done");
  EXPECT_EQ(ErrorText(waited), "sleep 1: exit status 2\nstdout:\ndone\nstderr:\n");
  // The record keeps the kind that was really asked for, even though the script entry holds kRun.
  EXPECT_EQ(runner.Calls()[0].kind, Call::Kind::kStart);
}

TEST(FakeRunnerTest, FileOperationsAreScriptedAndRecorded) {
  FakeRunner runner;
  // The operations below must come in this same order, since file operations have no standing
  // answers to fall back on.
  runner.ExpectCopy("/etc/init.d/kubelet");
  runner.ExpectCopy("/etc/full").Error(platform::Error("no space left on device"));
  runner.ExpectCopyFrom("/var/log/x").Content("fetched");
  runner.ExpectRemove("/preloaded.tar.lz4");
  runner.ExpectReadableFile("/etc/os-release").Content("ID=debian\n");

  TextAsset script("#!/bin/bash\n", "/etc/init.d", "kubelet");
  EXPECT_TRUE(runner.Copy(script));
  TextAsset full("x", "/etc", "full");
  // The scripted error comes back unchanged, without the command line or output headings that a
  // failed command gets.
  EXPECT_EQ(runner.Copy(full).error().Text(), "no space left on device");
  TextAsset fetched("", "/var/log", "x");
  EXPECT_TRUE(runner.CopyFrom(fetched));
  EXPECT_EQ(fetched.text(), "fetched");
  TextAsset archive("", "/", "preloaded.tar.lz4");
  EXPECT_TRUE(runner.Remove(archive));
  auto file = runner.ReadableFile("/etc/os-release");
  ASSERT_TRUE(file);
  char buf[64];
  // One Read is enough, as the 10 bytes of content fit in the 64-byte buffer.
  auto n = (*file)->Read(std::span<char>(buf, sizeof buf));
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "ID=debian\n");

  std::vector<Call> calls = runner.Calls();
  // The copy that failed is counted too: an operation is recorded whatever its answer.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].content, "#!/bin/bash\n");
  EXPECT_EQ(calls[0].permissions, "0640");
  // The size is that of the bytes read from the asset: "#!/bin/bash" is 11 and the newline makes
  // 12. The permissions are the asset's own.
  EXPECT_EQ(calls[0].Describe(), "copy /etc/init.d/kubelet (0640, 12 bytes)");
  EXPECT_EQ(calls[3].Describe(), "remove /preloaded.tar.lz4");
}

}  // namespace
}  // namespace test::support
