/*
 * Turns each request into a Call, looks up its scripted Reply and plays that back as the result.
 * Answer is the meeting point: under the mutex it records the Call and picks a Reply from the
 * script or the standing answers. Commands then go through Deliver, which builds the result and
 * the error text, while file operations read the Reply's error and content themselves. Replies are
 * read after the mutex is released and the Reply setters take no lock, so an entry must be fully
 * set up before the operation that uses it can arrive.
 */
#include "test/support/fake_runner.h"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform/text/duration.h"
#include "platform/text/quote.h"

namespace test::support {
namespace {

using lindmoor::command::RunResult;

// Arguments that would read ambiguously when joined by blanks are quoted.
std::string ShowArg(const std::string& arg) {
  // An empty argument counts as not plain, since it would otherwise vanish between two blanks.
  // Control characters and bytes from 0x7f up are quoted too, so the argument "%s %y" goes to
  // Quote for its blank, while "-c" is shown as it is.
  bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > ' ' && u < 0x7f && c != '"' && c != '\'' && c != '\\';
  });
  return plain ? arg : platform::text::Quote(arg);
}

// Run and start are interchangeable here because Expect and Allow store kRun for both, so
// Expect({"sleep", "1"}) also answers a StartCmd. Environment, time-out, standard input,
// permissions and content are not compared; a test checks those through Calls().
bool Matches(const Call& want, const Call& got) {
  auto is_command = [](Call::Kind k) { return k == Call::Kind::kRun || k == Call::Kind::kStart; };
  if (is_command(want.kind)) return is_command(got.kind) && want.args == got.args;
  return want.kind == got.kind && want.path == got.path;
}

// Takes no lock itself: it is handed calls_ while the caller already holds mu_, and locking that
// mutex again in the same thread would be undefined behaviour.
std::string Numbered(const std::vector<Call>& calls) {
  if (calls.empty()) return "    (none)\n";
  std::string out;
  for (size_t i = 0; i < calls.size(); ++i) {
    out += fmt::format("    {}. {}\n", i + 1, calls[i].Describe());
  }
  return out;
}

// Reads all of `reader`; a read error ends the text there and is returned.
platform::Result<std::string> ReadAll(platform::io::Reader& reader) {
  std::string text;
  char buf[4096];
  while (true) {
    platform::Result<size_t> n = reader.Read(std::span<char>(buf, sizeof buf));
    // The text gathered before the error is dropped, so a caller gets either the whole content or
    // the error.
    if (!n) return n.error();
    if (*n == 0) return text;
    text.append(buf, *n);
  }
}

// Holds its own copy of the scripted bytes, so reading or seeking in one handle leaves the Reply
// and other handles unchanged.
class FakeReadableFile : public lindmoor::assets::ReadableFile {
 public:
  FakeReadableFile(std::string path, std::string content)
      : path_(std::move(path)), content_(std::move(content)) {}
  platform::Status Close() override { return platform::Ok(); }
  int64_t GetLength() override { return static_cast<int64_t>(content_.size()); }
  platform::Result<std::optional<lindmoor::assets::ModTime>> GetModTime() override {
    return std::optional<lindmoor::assets::ModTime>();
  }
  std::string GetPermissions() const override { return "0644"; }
  std::string GetSourcePath() const override { return path_; }
  platform::Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), content_.size() - std::min(pos_, content_.size()));
    content_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }
  platform::Result<int64_t> Seek(int64_t offset, lindmoor::assets::Whence whence) override {
    // A whence other than kCurrent and kEnd counts from the start. With 10 bytes of content, kEnd
    // and offset -3 give position 7; kEnd and -11 would give -1, which is refused and leaves pos_
    // where it was.
    int64_t base = 0;
    if (whence == lindmoor::assets::Whence::kCurrent) base = static_cast<int64_t>(pos_);
    if (whence == lindmoor::assets::Whence::kEnd) base = GetLength();
    if (base + offset < 0) return platform::Error("seek: negative position");
    pos_ = static_cast<size_t>(base + offset);
    return base + offset;
  }

 private:
  std::string path_;
  std::string content_;
  size_t pos_ = 0;
};

// Carries the command and its answer from StartCmd to WaitCmd. The reply points into the runner's
// own lists and is not owned here; null means that the command was unexpected.
class FakeStartedCmd : public lindmoor::command::StartedCmd {
 public:
  platform::process::Command cmd;
  const Reply* reply = nullptr;
};

}  // namespace

std::string Call::Describe() const {
  switch (kind) {
    case Kind::kRun:
    case Kind::kStart: {
      std::vector<std::string> shown;
      shown.reserve(args.size());
      for (const std::string& a : args) shown.push_back(ShowArg(a));
      std::string line = fmt::format("{}", fmt::join(shown, " "));
      // Tests whether an environment was set, not whether it has entries, so an empty list is
      // still shown and can be told from none.
      if (env) line += fmt::format(" (env: {})", platform::text::List(*env));
      if (timeout) line += fmt::format(" (timeout: {})", platform::text::FormatDuration(*timeout));
      return line;
    }
    case Kind::kCopy:
      return fmt::format("copy {} ({}, {} bytes)", path, permissions, content.size());
    case Kind::kCopyFrom:
      return fmt::format("copy from {}", path);
    case Kind::kRemove:
      return fmt::format("remove {}", path);
    case Kind::kReadableFile:
      return fmt::format("open {}", path);
  }
  // Every enumerator returns above, so this is reached just for a value outside the enum. Leaving
  // out a default case lets compilers warn when a new kind is not handled.
  return "?";
}

// Replaces earlier text instead of adding to it, so of two calls on one reply the last counts.
Reply& Reply::Stdout(std::string text) {
  stdout_ = std::move(text);
  return *this;
}
Reply& Reply::Stderr(std::string text) {
  stderr_ = std::move(text);
  return *this;
}
Reply& Reply::Exit(int code) {
  exit_code_ = code;
  return *this;
}
// The cause outranks the exit code in Deliver: a later Exit() changes the reported code but the
// error still names this cause.
Reply& Reply::Fails(std::string cause, int exit_code) {
  cause_ = std::move(cause);
  exit_code_ = exit_code;
  return *this;
}
Reply& Reply::Content(std::string bytes) {
  content_ = std::move(bytes);
  return *this;
}
// Deliver does not look at this error, so a command is made to fail with Exit or Fails instead.
Reply& Reply::Error(platform::Error err) {
  error_ = std::move(err);
  return *this;
}

FakeRunner::~FakeRunner() {
  std::lock_guard<std::mutex> lock(mu_);
  // Standing answers are not checked, since a test may allow a command that never comes.
  if (next_ == script_.size()) return;
  std::string missing;
  // Numbers keep the place in the whole script, as in Answer's message: with two entries and one
  // used, the one left is shown as 2.
  for (size_t i = next_; i < script_.size(); ++i) {
    missing += fmt::format("    {}. {}\n", i + 1, script_[i].want.Describe());
  }
  ADD_FAILURE() << "FakeRunner: " << script_.size() - next_
                << " scripted operation(s) never came:\n"
                << missing << "  what came:\n"
                << Numbered(calls_);
}

// The lists are deques because push_back there leaves references to existing elements valid. A
// vector could move its entries as it grows, which would break the references that tests hold and
// the pointers that Answer gives out.
Reply& FakeRunner::Add(std::deque<Entry>& list, Call want) {
  std::lock_guard<std::mutex> lock(mu_);
  list.push_back(Entry{std::move(want), Reply()});
  return list.back().reply;
}

Reply& FakeRunner::Expect(std::vector<std::string> args) {
  Call want;
  want.args = std::move(args);
  return Add(script_, std::move(want));
}

Reply& FakeRunner::Allow(std::vector<std::string> args) {
  Call want;
  want.args = std::move(args);
  return Add(allowed_, std::move(want));
}

// The path is later compared as plain text with the asset's GetTargetPath(), so "/etc//x" would
// not match "/etc/x".
Reply& FakeRunner::ExpectCopy(std::string target_path) {
  Call want;
  want.kind = Call::Kind::kCopy;
  want.path = std::move(target_path);
  return Add(script_, std::move(want));
}

Reply& FakeRunner::ExpectCopyFrom(std::string target_path) {
  Call want;
  want.kind = Call::Kind::kCopyFrom;
  want.path = std::move(target_path);
  return Add(script_, std::move(want));
}

Reply& FakeRunner::ExpectRemove(std::string target_path) {
  Call want;
  want.kind = Call::Kind::kRemove;
  want.path = std::move(target_path);
  return Add(script_, std::move(want));
}

Reply& FakeRunner::ExpectReadableFile(std::string path) {
  Call want;
  want.kind = Call::Kind::kReadableFile;
  want.path = std::move(path);
  return Add(script_, std::move(want));
}

std::vector<Call> FakeRunner::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

// Includes commands that were unexpected, because Answer records a call before it looks for a
// match.
std::vector<std::vector<std::string>> FakeRunner::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::vector<std::string>> out;
  for (const Call& c : calls_) {
    if (c.kind == Call::Kind::kRun || c.kind == Call::Kind::kStart) out.push_back(c.args);
  }
  return out;
}

size_t FakeRunner::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Cannot wrap below zero: next_ moves forward by one at a time, and just while it is less than
  // the script's size.
  return script_.size() - next_;
}

const Reply* FakeRunner::Answer(const Call& call) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before matching, so that the failure message below lists the unexpected operation as
  // the last that came.
  calls_.push_back(call);
  // Matching and moving next_ happen under one lock, so two threads cannot take the same entry.
  // After a mismatch next_ stays put, and the same entry is still the one expected next.
  if (next_ < script_.size() && Matches(script_[next_].want, call)) {
    return &script_[next_++].reply;
  }
  // The first entry that fits wins, so a second Allow for the same arguments is never reached.
  for (const Entry& e : allowed_) {
    if (Matches(e.want, call)) return &e.reply;
  }
  std::string expected =
      next_ < script_.size()
          ? fmt::format("{} (entry {} of the script)", script_[next_].want.Describe(), next_ + 1)
          : std::string("nothing more: the script is done");
  ADD_FAILURE() << "FakeRunner: unexpected operation\n"
                << "  got:      " << call.Describe() << "\n"
                << "  expected: " << expected << "\n"
                << "  what came, in order:\n"
                << Numbered(calls_);
  // ADD_FAILURE does not stop the test, so the caller still needs something to return and turns
  // null into an error.
  return nullptr;
}

platform::Outcome<RunResult> FakeRunner::Deliver(const platform::process::Command& cmd,
                                                 const Reply* reply) {
  RunResult rr;
  rr.Args = cmd.args;
  // The code under test sees an ordinary command failure, with the same "stdout:" and "stderr:"
  // layout but empty outputs.
  if (reply == nullptr) {
    return {rr, platform::Error(fmt::format(
                    "{}: fake runner: unexpected command\nstdout:\n\nstderr:\n", rr.Command()))};
  }
  rr.Stdout = reply->stdout_;
  rr.Stderr = reply->stderr_;
  rr.ExitCode = reply->exit_code_;
  // Like the local runner, the caller's writers see the output too.
  if (cmd.stdout_writer && !rr.Stdout.empty()) (void)cmd.stdout_writer->Write(rr.Stdout);
  if (cmd.stderr_writer && !rr.Stderr.empty()) (void)cmd.stderr_writer->Write(rr.Stderr);
  // A cause from Fails goes first, so Fails("signal: killed", -1) does not read "exit status -1",
  // and a cause with code 0 is still an error. Without a cause, Exit(1) becomes "exit status 1"
  // and code 0 means success.
  std::optional<std::string> cause = reply->cause_;
  if (!cause && reply->exit_code_ != 0) cause = fmt::format("exit status {}", reply->exit_code_);
  if (!cause) return {rr, std::nullopt};
  return {rr, platform::Error(fmt::format("{}: {}\nstdout:\n{}\nstderr:\n{}", rr.Command(), *cause,
                                          rr.Stdout, rr.Stderr))};
}

Call FakeRunner::CommandCall(Call::Kind kind, const platform::process::Command& cmd) {
  Call call;
  call.kind = kind;
  call.args = cmd.args;
  call.env = cmd.env;
  call.timeout = cmd.timeout;
  // Reads the command's input to its end, so the reader is used up afterwards and this must run
  // once for each command. If reading fails, stdin_text stays empty.
  if (cmd.stdin_reader) {
    platform::Result<std::string> in = ReadAll(*cmd.stdin_reader);
    if (in) call.stdin_text = std::move(*in);
  }
  return call;
}

platform::Outcome<RunResult> FakeRunner::RunCmd(platform::process::Command cmd) {
  const Reply* reply = Answer(CommandCall(Call::Kind::kRun, cmd));
  return Deliver(cmd, reply);
}

platform::Outcome<std::unique_ptr<lindmoor::command::StartedCmd>> FakeRunner::StartCmd(
    platform::process::Command cmd) {
  auto started = std::make_unique<FakeStartedCmd>();
  // The script entry is used up here and not in WaitCmd, so the script follows the order of
  // starts: start A, run B, wait for A needs A and then B. An unexpected command fails the test
  // now, yet still yields a handle whose error comes from WaitCmd.
  started->reply = Answer(CommandCall(Call::Kind::kStart, cmd));
  started->rr.Args = cmd.args;
  // Moved last, because the lines above still read cmd.
  started->cmd = std::move(cmd);
  return {std::move(started), std::nullopt};
}

platform::Outcome<RunResult> FakeRunner::WaitCmd(lindmoor::command::StartedCmd& started) {
  auto* fake = dynamic_cast<FakeStartedCmd*>(&started);
  if (fake == nullptr) {
    ADD_FAILURE() << "FakeRunner: WaitCmd with a handle that StartCmd did not make";
    return {started.rr, platform::Error("fake runner: foreign handle")};
  }
  platform::Outcome<RunResult> out = Deliver(fake->cmd, fake->reply);
  // The handle keeps the result too, for callers that look at it there after waiting.
  fake->rr = out.value;
  return out;
}

platform::Status FakeRunner::Copy(lindmoor::assets::CopyableFile& f) {
  Call call;
  call.kind = Call::Kind::kCopy;
  call.path = f.GetTargetPath();
  call.permissions = f.GetPermissions();
  platform::Result<std::string> content = ReadAll(f);
  // Returns before Answer, so an asset that cannot be read is not recorded and its script entry
  // keeps waiting.
  if (!content) return platform::Error::Wrap("fake runner: reading the asset", content.error());
  call.content = std::move(*content);
  std::string shown = call.Describe();
  const Reply* reply = Answer(call);
  if (reply == nullptr) return platform::Errorf("fake runner: unexpected {}", shown);
  if (reply->error_) return *reply->error_;
  return platform::Ok();
}

platform::Status FakeRunner::CopyFrom(lindmoor::assets::CopyableFile& f) {
  Call call;
  call.kind = Call::Kind::kCopyFrom;
  call.path = f.GetTargetPath();
  call.permissions = f.GetPermissions();
  std::string shown = call.Describe();
  const Reply* reply = Answer(call);
  if (reply == nullptr) return platform::Errorf("fake runner: unexpected {}", shown);
  if (reply->error_) return *reply->error_;
  // The asset receives the scripted bytes in a single Write, an empty one if Content was not set.
  // The recorded Call does not hold these bytes.
  TRY(f.Write(reply->content_));
  return platform::Ok();
}

platform::Result<std::unique_ptr<lindmoor::assets::ReadableFile>> FakeRunner::ReadableFile(
    const std::string& path) {
  Call call;
  call.kind = Call::Kind::kReadableFile;
  call.path = path;
  std::string shown = call.Describe();
  const Reply* reply = Answer(call);
  if (reply == nullptr) return platform::Errorf("fake runner: unexpected {}", shown);
  if (reply->error_) return *reply->error_;
  return std::unique_ptr<lindmoor::assets::ReadableFile>(
      std::make_unique<FakeReadableFile>(path, reply->content_));
}

platform::Status FakeRunner::Remove(lindmoor::assets::CopyableFile& f) {
  Call call;
  call.kind = Call::Kind::kRemove;
  // Just the target path is taken; the asset is neither read nor changed.
  call.path = f.GetTargetPath();
  std::string shown = call.Describe();
  const Reply* reply = Answer(call);
  if (reply == nullptr) return platform::Errorf("fake runner: unexpected {}", shown);
  if (reply->error_) return *reply->error_;
  return platform::Ok();
}

}  // namespace test::support
