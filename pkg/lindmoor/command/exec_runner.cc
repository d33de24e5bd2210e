// The local runner: commands run as children of this process, files are
// placed with plain file operations (through "sudo" when asked to).

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/lindmoor/assets/base_asset.h"
#include "pkg/lindmoor/assets/permissions.h"
#include "pkg/lindmoor/command/runner.h"
#include "pkg/lindmoor/command/write_file.h"
#include "platform/clock/clock.h"
#include "platform/io/fd.h"
#include "platform/io/temp_file.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/duration.h"

namespace lindmoor::command {
namespace {

namespace log = platform::log;
namespace process = platform::process;
using platform::Error;
using platform::Outcome;
using platform::Result;
using platform::Status;

// Gives each byte of a command's output to the caller's writer first and
// then keeps it for the result. A caller's writer that fails is given
// nothing more, but the output is still kept whole; its error is reported
// once the command has ended.
class Capture : public platform::io::Writer {
 public:
  explicit Capture(std::shared_ptr<platform::io::Writer> caller) : caller_(std::move(caller)) {}
  Result<size_t> Write(std::string_view data) override {
    if (caller_ && !error_) {
      auto r = caller_->Write(data);
      if (!r) error_ = std::move(r).error();
    }
    text_.append(data);
    return data.size();
  }
  std::string& text() { return text_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  std::shared_ptr<platform::io::Writer> caller_;
  std::string text_;
  std::optional<Error> error_;
};

struct Captures {
  std::shared_ptr<Capture> out;
  std::shared_ptr<Capture> err;
};

// Puts the two captures in place of the command's writers.
Captures Tee(process::Command& cmd) {
  Captures c{std::make_shared<Capture>(std::move(cmd.stdout_writer)),
             std::make_shared<Capture>(std::move(cmd.stderr_writer))};
  cmd.stdout_writer = c.out;
  cmd.stderr_writer = c.err;
  return c;
}

// Fills the result from a finished run and gives the run's error, if any,
// in the runner's own form: the command line, the cause and both outputs.
std::optional<Error> Finish(RunResult& rr, Status run, Captures& c) {
  rr.Stdout = std::move(c.out->text());
  rr.Stderr = std::move(c.err->text());
  for (const auto* capture : {c.out.get(), c.err.get()}) {
    const auto& writer_error = capture->error();
    if (run && writer_error) run = *writer_error;
  }
  if (run) return std::nullopt;
  // A process that ran and failed says how; one that never started leaves
  // the code at 0.
  if (const auto* info = run.error().As<process::ExitInfo>()) rr.ExitCode = info->code;
  return Error(fmt::format("{}: {}\nstdout:\n{}\nstderr:\n{}", rr.Command(), run.error(), rr.Stdout,
                           rr.Stderr));
}

// Reads a permission text for a copy, in the copy's own words: octal, at
// most 07777, a value above that named without a cause.
Result<mode_t> CopyPermissions(const std::string& text) {
  auto mode = assets::ParsePermissions(text);
  if (mode) return *mode;
  if (auto value = assets::ParseOctal(text); value && *value > assets::kMaxPermissions) {
    return platform::Errorf("error converting permissions {} to integer", text);
  }
  return platform::Errorf("error converting permissions {} to integer: {}", text, mode.error());
}

std::string Describe(assets::CopyableFile& f) {
  return fmt::format("{{SourcePath:{} TargetDir:{} TargetName:{} Permissions:{}}}",
                     f.GetSourcePath(), f.GetTargetDir(), f.GetTargetName(), f.GetPermissions());
}

// A file of its own in the temporary directory, removed when the owner goes.
Result<platform::io::TempFile> CreateTempFile() {
  const char* env = std::getenv("TMPDIR");
  std::string prefix = std::string(env != nullptr && *env != '\0' ? env : "/tmp") + "/lindmoor";
  return platform::Wrap(platform::io::TempFile::Create(prefix, 0600), "open " + prefix + "*");
}

class execStartedCmd : public StartedCmd {
 public:
  std::optional<process::Child> child;
  Captures captures;
};

class execRunner : public Runner {
 public:
  explicit execRunner(bool sudo) : sudo_(sudo) {}

  Outcome<RunResult> RunCmd(process::Command cmd) override {
    RunResult rr;
    rr.Args = cmd.args;
    log::Info("Run: {}", rr.Command());
    Captures c = Tee(cmd);
    platform::clock::Clock& clk = platform::clock::Get();
    auto start = clk.Now();
    Status run = process::Run(std::move(cmd));
    auto elapsed = clk.Now() - start;
    std::optional<Error> err = Finish(rr, std::move(run), c);
    if (elapsed > std::chrono::seconds(1)) {
      log::Info("Completed: {}: ({})", rr.Command(), platform::text::FormatDuration(elapsed));
    }
    return {std::move(rr), std::move(err)};
  }

  Outcome<std::unique_ptr<StartedCmd>> StartCmd(process::Command cmd) override {
    auto h = std::make_unique<execStartedCmd>();
    h->rr.Args = cmd.args;
    log::Info("Start: {}", h->rr.Command());
    h->captures = Tee(cmd);
    auto child = process::Start(std::move(cmd));
    std::optional<Error> err;
    if (child) {
      h->child.emplace(std::move(*child));
    } else {
      err = Error::Wrap("start", child.error());
    }
    return {std::unique_ptr<StartedCmd>(std::move(h)), std::move(err)};
  }

  Outcome<RunResult> WaitCmd(StartedCmd& started) override {
    auto* h = dynamic_cast<execStartedCmd*>(&started);
    if (h == nullptr) {
      return {started.rr, Error("wait: the command was not started by the local runner")};
    }
    Status run = h->child ? h->child->Wait() : Status(Error("exec: not started"));
    std::optional<Error> err = Finish(h->rr, std::move(run), h->captures);
    return {h->rr, std::move(err)};
  }

  Status Copy(assets::CopyableFile& f) override {
    std::string dst = f.GetTargetPath();
    // Read before anything is removed, so that a refused copy leaves the
    // file in place.
    TRY(mode_t perms, CopyPermissions(f.GetPermissions()));
    struct stat st;
    // lstat: a symbolic link in the way is removed, not written through.
    if (::lstat(dst.c_str(), &st) == 0) {
      log::Info("found {}, removing ...", dst);
      TRY(platform::Wrap(Remove(f), fmt::format("error removing file {}", dst)));
    }
    int64_t length = f.GetLength();
    log::Info("cp: {} --> {} ({} bytes)", f.GetSourcePath(), dst, length);
    if (length == 0) log::Warning("0 byte asset: {}", Describe(f));
    if (!sudo_) return writeFile(dst, f, perms);

    TRY(auto tmp, platform::Wrap(CreateTempFile(), "error creating tempfile"));
    TRY(platform::Wrap(writeFile(tmp.Path(), f, perms),
                       fmt::format("error writing to tempfile {}", tmp.Path())));
    TRY(platform::Wrap(
        RunCmd(process::MakeCommand("sudo", {"cp", "-a", tmp.Path(), dst})).ToResult(),
        fmt::format("error copying tempfile {} to dst {}", tmp.Path(), dst)));
    return platform::Ok();
  }

  // The machine is this one, so the "remote" file is read whole and the
  // asset itself receives it, in one Write: a memory asset then holds it,
  // and a file asset writes it into its source file.
  Status CopyFrom(assets::CopyableFile& f) override {
    std::string src = f.GetTargetPath();
    int64_t length = f.GetLength();
    log::Info("cp: {} --> {} ({} bytes)", src, f.GetSourcePath(), length);
    if (length == 0) log::Warning("0 byte asset: {}", Describe(f));
    TRY(CopyPermissions(f.GetPermissions()));
    int raw = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return platform::ErrnoError("open " + src, errno);
    platform::io::Fd fd(raw);
    platform::io::FdReader in(fd.Get());
    platform::io::StringWriter content;
    TRY(platform::Wrap(platform::io::Copy(content, in), "read " + src));
    TRY(size_t n, platform::Wrap(f.Write(content.Text()), "copy"));
    if (n != content.Text().size()) {
      return platform::Errorf("{}: expected to write {} bytes, but wrote {} instead",
                              f.GetSourcePath(), content.Text().size(), n);
    }
    // A file asset's source may have been longer than what it now holds.
    f.SetLength(static_cast<int64_t>(n));
    return platform::Ok();
  }

  Result<std::unique_ptr<assets::ReadableFile>> ReadableFile(const std::string&) override {
    return Error("execRunner does not support ReadableFile - you could be the first to add it");
  }

  Status Remove(assets::CopyableFile& f) override {
    std::string path = f.GetTargetPath();
    log::Info("rm: {}", path);
    if (std::remove(path.c_str()) == 0) return platform::Ok();
    int err = errno;
    if (!sudo_ || (err != EACCES && err != EPERM)) {
      return platform::ErrnoError("remove " + path, err);
    }
    TRY(RunCmd(process::MakeCommand("sudo", {"rm", "-f", path})).ToResult());
    return platform::Ok();
  }

 private:
  bool sudo_;
};

}  // namespace

std::unique_ptr<Runner> NewExecRunner(bool sudo) { return std::make_unique<execRunner>(sudo); }

}  // namespace lindmoor::command
