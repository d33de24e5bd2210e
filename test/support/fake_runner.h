// A scripted stand-in for command::Runner, so that tests can check the exact
// command lines a package runs, and their order, without touching a machine.
//
// A test scripts what it expects, in order, and what each answer is:
//
//   FakeRunner runner;
//   runner.Expect({"sudo", "systemctl", "daemon-reload"});
//   runner.Expect({"sudo", "systemctl", "start", "kubelet"}).Stderr("boom").Exit(1);
//
// Each operation must be the next entry of the script; anything else fails
// the test with a message that shows what came, what was expected and what
// ran before. Allow() adds standing answers for commands that may come any
// number of times (retried operations). Entries that were never used fail the
// test when the runner is destroyed.
//
// A failed command's error reads exactly as the local runner's does: the
// command line, the cause ("exit status 1"), then both outputs after
// "stdout:" and "stderr:" lines. Every operation is recorded with what it was
// given (arguments, environment, time-out, standard input, copied bytes).
// Safe to use from several threads.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/lindmoor/command/runner.h"
#include "platform/errors/error.h"

namespace test::support {

// One operation that the code under test asked of the runner.
struct Call {
  enum class Kind { kRun, kStart, kCopy, kCopyFrom, kRemove, kReadableFile };
  Kind kind = Kind::kRun;
  // kRun, kStart: what the command record held.
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;
  std::optional<std::chrono::nanoseconds> timeout;
  std::string stdin_text;
  // kCopy, kCopyFrom, kRemove: the asset's target path; kReadableFile: the
  // path asked for.
  std::string path;
  // kCopy, kCopyFrom: the asset's permissions; kCopy: the bytes it held.
  std::string permissions;
  std::string content;

  // For messages: the command line with unusual arguments quoted, or
  // "copy /etc/x (0644)" and the like.
  std::string Describe() const;
};

// The answer to one scripted operation. The setters return the reply, so
// that they chain after Expect().
class Reply {
 public:
  // What the command prints; also written to the command's own writers.
  Reply& Stdout(std::string text);
  Reply& Stderr(std::string text);
  // The command ends with this status; a status other than 0 fails it with
  // "exit status N".
  Reply& Exit(int code);
  // The command fails with this cause and exit code, such as a program that
  // could not be started (`exec: "x": executable file not found in $PATH`,
  // code 0) or one ended by a signal ("signal: killed", code -1).
  Reply& Fails(std::string cause, int exit_code = 0);
  // CopyFrom: the bytes the asset receives; ReadableFile: the file's bytes.
  Reply& Content(std::string bytes);
  // Copy, CopyFrom, Remove, ReadableFile: the operation fails with this.
  Reply& Error(platform::Error err);

 private:
  friend class FakeRunner;
  std::string stdout_;
  std::string stderr_;
  int exit_code_ = 0;
  std::optional<std::string> cause_;
  std::string content_;
  std::optional<platform::Error> error_;
};

class FakeRunner : public lindmoor::command::Runner {
 public:
  FakeRunner() = default;
  // Fails the running test for every scripted entry that was never used.
  ~FakeRunner() override;
  FakeRunner(const FakeRunner&) = delete;
  FakeRunner& operator=(const FakeRunner&) = delete;

  // Adds the next expected operation to the script. The references stay
  // valid for the runner's life.
  Reply& Expect(std::vector<std::string> args);
  Reply& ExpectCopy(std::string target_path);
  Reply& ExpectCopyFrom(std::string target_path);
  Reply& ExpectRemove(std::string target_path);
  Reply& ExpectReadableFile(std::string path);
  // A standing answer for this command, used whenever it comes while the
  // script's next entry is something else; never used up.
  Reply& Allow(std::vector<std::string> args);

  // Everything asked of the runner so far, in order.
  std::vector<Call> Calls() const;
  // The argument vectors of the commands run or started so far, in order.
  std::vector<std::vector<std::string>> Commands() const;
  // How many scripted entries are still waiting.
  size_t Pending() const;

  platform::Outcome<lindmoor::command::RunResult> RunCmd(platform::process::Command cmd) override;
  // The command "starts" at once; its scripted answer comes from WaitCmd.
  platform::Outcome<std::unique_ptr<lindmoor::command::StartedCmd>> StartCmd(
      platform::process::Command cmd) override;
  platform::Outcome<lindmoor::command::RunResult> WaitCmd(
      lindmoor::command::StartedCmd& started) override;
  platform::Status Copy(lindmoor::assets::CopyableFile& f) override;
  platform::Status CopyFrom(lindmoor::assets::CopyableFile& f) override;
  platform::Result<std::unique_ptr<lindmoor::assets::ReadableFile>> ReadableFile(
      const std::string& path) override;
  platform::Status Remove(lindmoor::assets::CopyableFile& f) override;

 private:
  struct Entry {
    Call want;  // kind and args or path
    Reply reply;
  };

  // Records `call` and finds its answer: the script's next entry, else a
  // standing answer. Null (and a test failure) when neither fits.
  const Reply* Answer(const Call& call);
  Reply& Add(std::deque<Entry>& list, Call want);
  static Call CommandCall(Call::Kind kind, const platform::process::Command& cmd);
  // The scripted result of a command; an unscripted one (null) fails.
  static platform::Outcome<lindmoor::command::RunResult> Deliver(
      const platform::process::Command& cmd, const Reply* reply);

  mutable std::mutex mu_;
  std::deque<Entry> script_;   // guarded by mu_
  size_t next_ = 0;            // guarded by mu_
  std::deque<Entry> allowed_;  // guarded by mu_
  std::vector<Call> calls_;    // guarded by mu_
};

}  // namespace test::support
