#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/assets/file_asset.h"
#include "pkg/lindmoor/assets/memory_asset.h"
#include "pkg/lindmoor/command/runner.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"

namespace lindmoor::command {
namespace {

using platform::process::MakeCommand;
using test::support::ReadFile;
using test::support::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The text of an error that may be absent, for messages and comparisons.
std::string ErrorText(const std::optional<platform::Error>& e) { return e ? e->Text() : ""; }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A "sudo" first on the search path that logs its arguments and then runs
// them, or fails.
class FakeSudo {
 public:
  explicit FakeSudo(bool fails) {
    log_ = dir_.path() + "/sudo.log";
    std::string script =
        "#!/bin/sh\necho \"$*\" >> '" + log_ + "'\n" +
        (fails ? std::string("echo 'sudo: refused' >&2\nexit 1\n") : std::string("exec \"$@\"\n"));
    dir_.Write("sudo", script, 0755);
    ::chmod(dir_.path().c_str(), 0755);
    std::ofstream(log_) << "";
    ::chmod(log_.c_str(), 0666);
    path_.emplace("PATH", dir_.path() + ":" + std::getenv("PATH"));  // NOLINT
  }
  std::string Log() const { return ReadFile(log_); }

 private:
  TempDir dir_;
  std::string log_;
  std::optional<ScopedEnv> path_;
};

TEST(ExecRunnerTest, MissingProgram) {
  auto capture = platform::log::CaptureDiagnostic();
  auto runner = NewExecRunner(false);
  auto r = runner->RunCmd(MakeCommand("no-such-program-xyz", {"--flag"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ErrorText(r.error),
            "no-such-program-xyz --flag: exec: \"no-such-program-xyz\": executable file not found "
            "in $PATH\nstdout:\n\nstderr:\n");
  EXPECT_EQ(r.value.ExitCode, 0);
  EXPECT_EQ(r.value.Stdout, "");
  EXPECT_EQ(r.value.Stderr, "");
  EXPECT_EQ(r.value.Args, (std::vector<std::string>{"no-such-program-xyz", "--flag"}));
  EXPECT_THAT(capture.sink().Texts(), Contains("Run: no-such-program-xyz --flag"));
}

TEST(ExecRunnerTest, FailedCommandsCarryTheirLineAndOutput) {
  auto runner = NewExecRunner(false);
  auto r = runner->RunCmd(MakeCommand("sh", {"-c", "echo out; echo err >&2; exit 1"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.value.ExitCode, 1);
  EXPECT_EQ(r.value.Stdout, "out\n");
  EXPECT_EQ(r.value.Stderr, "err\n");
  EXPECT_EQ(ErrorText(r.error),
            "sh -c \"echo out; echo err >&2; exit 1\": exit status 1\nstdout:\nout\n\nstderr:\n"
            "err\n");

  auto killed = runner->RunCmd(MakeCommand("sh", {"-c", "kill -KILL $$"}));
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.value.ExitCode, -1);
  EXPECT_THAT(ErrorText(killed.error), HasSubstr(": signal: killed\n"));

  auto slow = MakeCommand("sleep", {"60"});
  slow.timeout = std::chrono::milliseconds(50);
  auto timed_out = runner->RunCmd(slow);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.value.ExitCode, -1);
}

TEST(ExecRunnerTest, ACommandWhoseDeadlineHasPassedEndsAsKilledRunOrStarted) {
  TempDir dir;
  auto runner = NewExecRunner(false);
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "run");
    auto quick = MakeCommand("touch", {dir.path() + "/ran"});
    quick.timeout = std::chrono::nanoseconds(0);
    RunResult rr;
    std::optional<platform::Error> err;
    if (started) {
      auto s = runner->StartCmd(quick);
      ASSERT_TRUE(s.ok()) << ErrorText(s.error);
      auto w = runner->WaitCmd(*s.value);
      rr = w.value;
      err = w.error;
    } else {
      auto r = runner->RunCmd(quick);
      rr = r.value;
      err = r.error;
    }
    ASSERT_TRUE(err);
    EXPECT_THAT(err->Text(), HasSubstr(": signal: killed\n"));
    EXPECT_EQ(rr.ExitCode, -1);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
  }
}

TEST(ExecRunnerTest, CallersWritersGetTheOutputToo) {
  auto runner = NewExecRunner(true);  // the flag does not change commands
  auto cmd = MakeCommand("sh", {"-c", "printf 'to out'; printf 'to err' >&2"});
  auto out = std::make_shared<platform::io::StringWriter>();
  auto err = std::make_shared<platform::io::StringWriter>();
  cmd.stdout_writer = out;
  cmd.stderr_writer = err;
  auto r = runner->RunCmd(cmd);
  ASSERT_TRUE(r.ok()) << ErrorText(r.error);
  EXPECT_EQ(out->Text(), "to out");
  EXPECT_EQ(err->Text(), "to err");
  EXPECT_EQ(r.value.Stdout, "to out");
  EXPECT_EQ(r.value.Stderr, "to err");
  EXPECT_EQ(r.value.ExitCode, 0);
}

// Moves the program's clock while the command runs: the command's input is
// read in the middle of the run.
class ClockMovingInput : public platform::io::Reader {
 public:
  ClockMovingInput(platform::clock::FakeClock& clock, platform::clock::Duration by)
      : clock_(clock), by_(by) {}
  platform::Result<size_t> Read(std::span<char>) override {
    if (!moved_) clock_.Advance(by_);
    moved_ = true;
    return size_t{0};
  }

 private:
  platform::clock::FakeClock& clock_;
  platform::clock::Duration by_;
  bool moved_ = false;
};

TEST(ExecRunnerTest, CompletedIsLoggedAfterMoreThanASecond) {
  struct Case {
    std::chrono::milliseconds took;
    bool logged;
  } cases[] = {{std::chrono::milliseconds(900), false},
               {std::chrono::milliseconds(1000), false},
               {std::chrono::milliseconds(1100), true}};
  for (const auto& c : cases) {
    platform::clock::FakeClock fake;
    platform::clock::ScopedClock scoped(fake);
    auto capture = platform::log::CaptureDiagnostic();
    auto runner = NewExecRunner(false);
    auto cmd = MakeCommand("cat");
    cmd.stdin_reader = std::make_shared<ClockMovingInput>(fake, c.took);
    ASSERT_TRUE(runner->RunCmd(cmd).ok());
    std::vector<std::string> want = {"Run: cat"};
    if (c.logged) want.push_back("Completed: cat: (1.1s)");
    EXPECT_EQ(capture.sink().Texts(), want) << c.took.count();
  }
}

TEST(ExecRunnerTest, StartThenWait) {
  auto capture = platform::log::CaptureDiagnostic();
  auto runner = NewExecRunner(false);
  auto started = runner->StartCmd(MakeCommand("sh", {"-c", "echo started; exit 4"}));
  ASSERT_TRUE(started.ok());
  auto r = runner->WaitCmd(*started.value);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.value.ExitCode, 4);
  EXPECT_EQ(r.value.Stdout, "started\n");
  EXPECT_THAT(ErrorText(r.error), StartsWith("sh -c \"echo started; exit 4\": exit status 4\n"));
  EXPECT_EQ(capture.sink().Texts(),
            (std::vector<std::string>{"Start: sh -c \"echo started; exit 4\""}));

  auto missing = runner->StartCmd(MakeCommand("no-such-program-xyz"));
  ASSERT_FALSE(missing.ok());
  ASSERT_NE(missing.value, nullptr);
  EXPECT_EQ(ErrorText(missing.error),
            "start: exec: \"no-such-program-xyz\": executable file not found in $PATH");
  auto never = runner->WaitCmd(*missing.value);
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.value.ExitCode, 0);
}

TEST(ExecRunnerTest, ReadableFileIsNotSupported) {
  auto r = NewExecRunner(false)->ReadableFile("/etc/hostname");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "execRunner does not support ReadableFile - you could be the first to add it");
}

TEST(ExecRunnerCopyTest, ReplacesAnExistingFile) {
  auto capture = platform::log::CaptureDiagnostic();
  TempDir dir;
  std::string dst = dir.Write("daemon.json", "old and longer content", 0600);
  auto asset = assets::NewMemoryAsset("{\"new\":1}", dir.path() + "/", "daemon.json", "0644");
  ASSERT_TRUE(NewExecRunner(false)->Copy(asset));
  EXPECT_EQ(ReadFile(dst), "{\"new\":1}");
  EXPECT_EQ(ModeOf(dst), 0644u);
  EXPECT_EQ(capture.sink().Texts(),
            (std::vector<std::string>{"found " + dst + ", removing ...", "rm: " + dst,
                                      "cp: memory --> " + dst + " (9 bytes)"}));
}

TEST(ExecRunnerCopyTest, ASymbolicLinkInTheWayIsReplacedNotFollowed) {
  TempDir dir;
  std::string victim = dir.Write("victim", "untouched", 0600);
  std::string dst = dir.path() + "/link";
  ASSERT_EQ(::symlink(victim.c_str(), dst.c_str()), 0);
  auto asset = assets::NewMemoryAsset("placed", dir.path(), "link", "0640");
  ASSERT_TRUE(NewExecRunner(false)->Copy(asset));
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_EQ(ReadFile(dst), "placed");
  EXPECT_EQ(ModeOf(dst), 0640u);
}

TEST(ExecRunnerCopyTest, RefusedPermissionsLeaveTheFileAsItWas) {
  struct Case {
    const char* perms;
    const char* want;
  } cases[] = {
      {"99", "error converting permissions 99 to integer: parsing \"99\": invalid syntax"},
      {"10000", "error converting permissions 10000 to integer"},
      {"", "error converting permissions  to integer: parsing \"\": invalid syntax"},
      {"0o644", "error converting permissions 0o644 to integer: parsing \"0o644\": invalid syntax"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string dst = dir.Write("config", "keep me", 0600);
    auto asset = assets::NewMemoryAsset("replacement", dir.path(), "config", c.perms);
    auto st = NewExecRunner(false)->Copy(asset);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_EQ(ReadFile(dst), "keep me");
    EXPECT_EQ(ModeOf(dst), 0600u);
    // Nor is a missing file made.
    auto fresh = assets::NewMemoryAsset("replacement", dir.path(), "fresh", c.perms);
    EXPECT_FALSE(NewExecRunner(false)->Copy(fresh));
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"config"}));
  }
}

TEST(ExecRunnerCopyTest, AnyOctalTextUpTo07777IsAPermission) {
  struct Case {
    const char* perms;
    mode_t want;
  } cases[] = {{"644", 0644}, {"0", 0}, {"00644", 0644}, {"4755", 04755}, {"7777", 07777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.perms);
    TempDir dir;
    auto asset = assets::NewMemoryAsset("placed", dir.path(), "f", c.perms);
    auto st = NewExecRunner(false)->Copy(asset);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(ModeOf(dir.path() + "/f"), c.want);
  }
}

TEST(ExecRunnerCopyTest, EmptyAssetIsCopiedWithAWarning) {
  auto capture = platform::log::CaptureDiagnostic();
  TempDir dir;
  auto asset = assets::NewMemoryAsset("", dir.path(), "empty", "0644");
  ASSERT_TRUE(NewExecRunner(false)->Copy(asset));
  EXPECT_EQ(ReadFile(dir.path() + "/empty"), "");
  auto entries = capture.sink().Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().severity, platform::log::Severity::kWarning);
  EXPECT_EQ(entries.back().text, "0 byte asset: {SourcePath:memory TargetDir:" + dir.path() +
                                     " TargetName:empty Permissions:0644}");
}

TEST(ExecRunnerCopyTest, FileAssetIsCopiedWhole) {
  TempDir dir;
  std::string src = dir.Write("source.conf", std::string(100000, 'z'), 0600);
  auto asset = assets::NewFileAsset(src, dir.path(), "placed.conf", "0755");
  ASSERT_TRUE(asset);
  ASSERT_TRUE(NewExecRunner(false)->Copy(*asset));
  EXPECT_EQ(ReadFile(dir.path() + "/placed.conf"), std::string(100000, 'z'));
  EXPECT_EQ(ModeOf(dir.path() + "/placed.conf"), 0755u);
}

TEST(ExecRunnerSudoTest, CopyGoesThroughATempFileThatIsRemoved) {
  struct Case {
    bool sudo_fails;
    const char* name;
  } cases[] = {{false, "kubelet.service"}, {true, "other.service"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    TempDir dir;
    FakeSudo sudo(c.sudo_fails);
    // Only now: the test's own temporary directories follow TMPDIR too.
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    std::string dst = dir.path() + "/" + c.name;
    auto asset = assets::NewMemoryAsset("[Unit]\n", dir.path(), c.name, "0640");
    auto st = NewExecRunner(true)->Copy(asset);
    EXPECT_THAT(sudo.Log(), StartsWith("cp -a " + tmp.path() + "/lindmoor"));
    EXPECT_THAT(sudo.Log(), HasSubstr(" " + dst + "\n"));
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{});
    if (c.sudo_fails) {
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().Text(),
                  StartsWith("error copying tempfile " + tmp.path() + "/lindmoor"));
      EXPECT_THAT(st.error().Text(),
                  HasSubstr("exit status 1\nstdout:\n\nstderr:\nsudo: refused\n"));
      EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
    } else {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(ReadFile(dst), "[Unit]\n");
      EXPECT_EQ(ModeOf(dst), 0640u);
    }
  }
}

TEST(ExecRunnerSudoTest, RemoveOfAMissingFileIsAnErrorWithoutSudo) {
  FakeSudo sudo(false);
  TempDir dir;
  auto asset = assets::NewMemoryAsset("x", dir.path(), "absent", "0644");
  auto st = NewExecRunner(true)->Remove(asset);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "remove " + dir.path() + "/absent: no such file or directory");
  EXPECT_EQ(sudo.Log(), "");
}

TEST(ExecRunnerSudoDeathTest, RemoveRefusedForLackOfPermissionIsRepeatedWithSudo) {
  FakeSudo sudo(true);
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string path = dir.Write("locked", "x", 0644);
  auto asset = assets::NewMemoryAsset("x", dir.path(), "locked", "0644");
  // An unprivileged user may not remove a file from this directory. As
  // root, the test becomes nobody in a child process to find out.
  auto attempt = [&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    if (::geteuid() != 0) ::chmod(dir.path().c_str(), 0555);
    auto st = NewExecRunner(true)->Remove(asset);
    std::_Exit(st ? 0 : (st.error().Text().find("sudo: refused") != std::string::npos ? 3 : 1));
  };
  EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(3), "");
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(sudo.Log(), "rm -f " + path + "\n");
  EXPECT_EQ(ReadFile(path), "x");
}

TEST(ExecRunnerCopyFromTest, TheAssetReceivesTheBytes) {
  TempDir dir;
  std::string remote = dir.Write("remote.conf", "fetched bytes", 0644);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  TempDir work;
  ASSERT_EQ(::chdir(work.path().c_str()), 0);
  auto memory = assets::NewMemoryAsset("", dir.path(), "remote.conf", "0644");
  auto st = NewExecRunner(false)->CopyFrom(memory);
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(memory.GetLength(), 13);
  std::string got(64, '\0');
  got.resize(*memory.Read(got));
  EXPECT_EQ(got, "fetched bytes");
  // No file named after the memory asset's source path.
  EXPECT_EQ(Entries(work.path()), std::vector<std::string>{});

  std::string local = dir.Write("local.conf", "a much longer local content", 0600);
  auto file = assets::NewFileAsset(local, dir.path(), "remote.conf", "0644");
  ASSERT_TRUE(file);
  ASSERT_TRUE(NewExecRunner(false)->CopyFrom(*file));
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(ReadFile(local), "fetched bytes");

  auto absent = assets::NewMemoryAsset("", dir.path(), "absent", "0644");
  EXPECT_FALSE(NewExecRunner(false)->CopyFrom(absent));
  auto refused = assets::NewMemoryAsset("", dir.path(), "remote.conf", "0999");
  EXPECT_FALSE(NewExecRunner(false)->CopyFrom(refused));
}

}  // namespace
}  // namespace lindmoor::command
