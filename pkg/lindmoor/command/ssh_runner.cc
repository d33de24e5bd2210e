#include "pkg/lindmoor/command/ssh_runner.h"

#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <random>

#include "pkg/lindmoor/assets/memory_asset.h"
#include "pkg/lindmoor/assets/target_path.h"
#include "pkg/lindmoor/command/file_exists.h"
#include "pkg/lindmoor/command/scp.h"
#include "pkg/lindmoor/command/tee.h"
#include "pkg/lindmoor/sshutil/sshutil.h"
#include "pkg/util/retry/retry.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/shell/quote.h"
#include "platform/text/duration.h"
#include "platform/text/quote.h"

namespace lindmoor::command {

using platform::Error;
using platform::Errorf;
using platform::Outcome;
using platform::Result;
using platform::Status;
namespace log = platform::log;
namespace shell = platform::shell;

namespace {

constexpr std::string_view kNoStdin =
    "SSHRunner does not support stdin - you could be the first to add it";

// Copies a stream to the command's own writer and into the result, and logs
// each finished line with its prefix at verbosity 8. A failing writer is
// logged once and left out from then on: the command's result does not
// depend on it, and the stream is still drained so the command can finish.
class TeeWriter : public platform::io::Writer {
 public:
  TeeWriter(std::string_view prefix, std::string_view stream,
            std::shared_ptr<platform::io::Writer> dst, std::string* capture)
      : prefix_(prefix), stream_(stream), dst_(std::move(dst)), capture_(capture) {}
  ~TeeWriter() override { FlushLine(); }

  Result<size_t> Write(std::string_view data) override {
    capture_->append(data);
    if (log::V(8)) {
      for (char c : data) {
        if (c == '\n' || c == '\r') {
          FlushLine();
        } else {
          line_.push_back(c);
        }
      }
    }
    if (dst_) {
      if (auto w = dst_->Write(data); !w) {
        log::Error("tee {}: {}", stream_, w.error().Text());
        dst_.reset();
      }
    }
    return data.size();
  }

  void FlushLine() {
    if (!line_.empty()) {
      LogLocked(prefix_, line_, [](std::string_view text) { log::Info("{}", text); });
    }
    line_.clear();
  }

 private:
  std::string_view prefix_;
  std::string_view stream_;
  std::shared_ptr<platform::io::Writer> dst_;
  std::string* capture_;
  std::string line_;
};

void CloseSession(platform::ssh::Session& s) {
  if (auto r = s.Close(); !r && r.error().Text() != "EOF") {
    log::Error("session close: {}", r.error().Text());
  }
}

void SetExitCode(RunResult& rr, const Status& r) {
  if (r) {
    rr.ExitCode = 0;
  } else if (const auto* e = r.error().As<platform::ssh::ExitError>()) {
    rr.ExitCode = e->status.code;
  }
}

Error RunError(const RunResult& rr, const Error& err) {
  return Errorf("{}: {}\nstdout:\n{}\nstderr:\n{}", rr.Command(), err.Text(), rr.Stdout, rr.Stderr);
}

// A time as stat prints it and touch -d reads it, in UTC.
std::string FormatLayout(assets::ModTime t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  // The longest time, a ten-digit year with its sign, takes 27 bytes with the
  // terminator.
  char buf[32];
  (void)std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = buf;
  if (nanos != 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +0000";
}

// What "scp -t" reads: the header, exactly `length` bytes of the asset, and
// the zero byte that ends the file. The asset is read as it is sent. Content
// that is not the announced length (found short on the way, or longer at
// the end) is kept as `fault`, and the stream then ends without the zero
// byte: the remote scp fails on that, so that the file it wrote is not put
// in place.
class SinkStream : public platform::io::Reader {
 public:
  SinkStream(std::string header, assets::CopyableFile& f, int64_t length, std::string name)
      : header_(std::move(header)), f_(f), length_(length), name_(std::move(name)) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (fault) return size_t{0};
    if (pos_ < header_.size()) {
      size_t n = header_.copy(buf.data(), buf.size(), pos_);
      pos_ += n;
      return n;
    }
    if (copied_ < length_) {
      size_t want = std::min<size_t>(buf.size(), static_cast<size_t>(length_ - copied_));
      auto n = f_.Read(buf.first(want));
      if (!n) return Stop(Error::Wrap("io.Copy", std::move(n).error()));
      if (*n == 0) return Stop(Mislength(std::to_string(copied_)));
      copied_ += static_cast<int64_t>(*n);
      return *n;
    }
    if (!end_sent_) {
      // What follows the announced length is looked at up to a bound: an
      // asset that never ends must not keep the copy going.
      int64_t more = 0;
      std::array<char, 4096> probe;
      while (more <= kProbeLimit) {
        auto n = f_.Read(probe);
        if (!n) return Stop(Error::Wrap("io.Copy", std::move(n).error()));
        if (*n == 0) break;
        more += static_cast<int64_t>(*n);
      }
      if (more > kProbeLimit) return Stop(Mislength(fmt::format("more than {}", length_ + more)));
      if (more != 0) return Stop(Mislength(std::to_string(length_ + more)));
      end_sent_ = true;
      buf[0] = '\0';
      return size_t{1};
    }
    return size_t{0};
  }

  std::optional<Error> fault;

 private:
  static constexpr int64_t kProbeLimit = int64_t{1} << 20;

  Error Mislength(const std::string& copied) const {
    return Errorf("{}: expected to copy {} bytes, but copied {} instead", name_, length_, copied);
  }
  size_t Stop(Error e) {
    fault = std::move(e);
    return 0;
  }

  std::string header_;
  size_t pos_ = 0;
  assets::CopyableFile& f_;
  int64_t length_;
  std::string name_;
  int64_t copied_ = 0;
  bool end_sent_ = false;
};

// The name under which a copy lands before it is put in place, in the target
// directory: hidden, and not guessable by another user of the machine.
std::string TemporaryName(const std::string& name) {
  std::random_device rd;
  std::string suffix = fmt::format(".lindmoor-{:08x}{:08x}", rd(), rd());
  // Within the 255 bytes that a file name may have.
  if (name.size() + 1 + suffix.size() > 255) return suffix;
  return "." + name + suffix;
}

// Whether a command's deadline has passed already.
bool Passed(const std::optional<platform::clock::TimePoint>& deadline) {
  return deadline && platform::clock::Get().Now() >= *deadline;
}

// How a command ends whose deadline passed before it started: as killed at
// it, which is how the server reports a kill too. It is not started.
Error KilledBeforeStart() {
  return Error::WithDetail("signal: KILL",
                           platform::ssh::ExitError{platform::ssh::ExitStatus{-1, "KILL"}});
}

class SSHStartedCmd : public StartedCmd {};

// The deadline of a command with a timeout, from now.
std::optional<platform::clock::TimePoint> Deadline(const platform::process::Command& cmd) {
  if (!cmd.timeout) return std::nullopt;
  return platform::clock::After(
      platform::clock::Get().Now(),
      std::chrono::duration_cast<platform::clock::Duration>(*cmd.timeout));
}

// The one machine path of an asset for every operation: its own target path,
// refused when it is not absolute (the remote side would resolve it against
// the login's home, and sudo's commands against theirs).
Result<std::string> MachinePath(const assets::CopyableFile& f) {
  std::string path = f.GetTargetPath();
  if (path.empty() || path[0] != '/') {
    return Errorf("target path {} of {} is not an absolute path", platform::text::Quote(path),
                  platform::text::Quote(f.GetTargetName()));
  }
  return path;
}

// How many bytes the asset still holds from its position on, when it can
// tell by seeking; it is left where it was.
std::optional<int64_t> Remaining(assets::CopyableFile& f) {
  auto at = f.Seek(0, assets::Whence::kCurrent);
  if (!at) return std::nullopt;
  auto end = f.Seek(0, assets::Whence::kEnd);
  auto back = f.Seek(*at, assets::Whence::kStart);
  if (!end || !back || *back != *at) return std::nullopt;
  return *end - *at;
}

// A remote file read through "cat" on a session of its own. Final, because its
// destructor closes the session through its own Close.
class sshReadableFile final : public assets::ReadableFile {
 public:
  sshReadableFile(int64_t length, std::string path, std::string permissions,
                  std::unique_ptr<platform::ssh::Session> sess, assets::ModTime mod_time)
      : length_(length),
        sourcePath_(std::move(path)),
        permissions_(std::move(permissions)),
        sess_(std::move(sess)),
        modTime_(mod_time) {}
  ~sshReadableFile() override { (void)Close(); }

  int64_t GetLength() override { return length_; }
  std::string GetSourcePath() const override { return sourcePath_; }
  std::string GetPermissions() const override { return permissions_; }
  Result<std::optional<assets::ModTime>> GetModTime() override {
    return std::optional<assets::ModTime>(modTime_);
  }
  Result<int64_t> Seek(int64_t, assets::Whence) override {
    return Error("Seek is not implemented for sshReadableFile");
  }
  Result<size_t> Read(std::span<char> buf) override {
    if (length_ == 0) return Error("attempted read from a 0 length asset");
    if (!sess_) return Error("read of a closed file");
    TRY(size_t n, sess_->Read(false, buf));
    if (n == 0 && buf.size() != 0) {
      // The end of the stream is the end of the file only when cat says so.
      if (!waited_) {
        waited_ = true;
        wait_ = sess_->Wait();
      }
      if (!wait_) return Error::Wrap(fmt::format("cat {}", sourcePath_), wait_.error());
    }
    return n;
  }
  Status Close() override {
    if (!sess_) return platform::Ok();
    auto s = std::move(sess_);
    return s->Close();
  }

 private:
  int64_t length_;
  std::string sourcePath_;
  std::string permissions_;
  std::unique_ptr<platform::ssh::Session> sess_;
  assets::ModTime modTime_;
  bool waited_ = false;
  Status wait_;
};

// A command for the machine: only the arguments matter there.
platform::process::Command RemoteCommand(std::vector<std::string> args) {
  platform::process::Command c;
  c.args = std::move(args);
  return c;
}

Result<int64_t> ParseInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return Errorf("parsing size {}: invalid syntax", platform::text::Quote(s));
  }
  return v;
}

}  // namespace

// A started command: its session, and the thread that moves its output into
// the tees (and so the caller's writers) until the command ends.
struct SSHRunner::Started {
  std::unique_ptr<platform::ssh::Session> session;
  std::string out_text, err_text;
  TeeWriter out;
  TeeWriter err;
  const StartedCmd* handle = nullptr;
  std::thread drain;
  Status result;  // the run's, once `drain` is joined

  Started(std::shared_ptr<platform::io::Writer> out_writer,
          std::shared_ptr<platform::io::Writer> err_writer)
      : out(OutPrefix, "stdout", std::move(out_writer), &out_text),
        err(ErrPrefix, "stderr", std::move(err_writer), &err_text) {}
  ~Started() {
    // A runner dropped before its command was waited for kills the command
    // and stops moving its output.
    if (drain.joinable()) {
      session->Interrupt();
      drain.join();
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
};

SSHRunner::SSHRunner(castwick::drivers::Driver& d) : d_(d) {}
SSHRunner::~SSHRunner() = default;

std::unique_ptr<Runner> NewSSHRunner(castwick::drivers::Driver& d) {
  return std::make_unique<SSHRunner>(d);
}

Result<platform::ssh::Connection*> SSHRunner::client() {
  // A connection that the server has dropped is made anew.
  if (c_ && !c_->Alive()) c_.reset();
  if (c_) return c_.get();
  auto c = sshutil::NewSSHClient(d_);
  if (!c) return Error::Wrap("new client", std::move(c).error());
  c_ = std::move(*c);
  return c_.get();
}

Result<std::unique_ptr<platform::ssh::Session>> SSHRunner::session() {
  std::unique_ptr<platform::ssh::Session> sess;
  auto r = util::retry::Expo(
      [&]() -> Status {
        auto c = client();
        if (!c) return Error::Wrap("new client", std::move(c).error());
        auto s = (*c)->NewSession();
        if (!s) {
          log::Warning("session error, resetting client: {}", s.error().Text());
          c_.reset();
          return std::move(s).error();
        }
        sess = std::move(*s);
        return platform::Ok();
      },
      std::chrono::milliseconds(250), std::chrono::seconds(2));
  if (!r) return std::move(r).error();
  return sess;
}

Outcome<RunResult> SSHRunner::RunCmd(platform::process::Command cmd) {
  if (cmd.stdin_reader) return {RunResult{}, Error(std::string(kNoStdin))};
  RunResult rr;
  rr.Args = cmd.args;
  log::Info("Run: {}", rr.Command());
  auto start = platform::clock::Get().Now();
  Status r;
  {
    TeeWriter out(OutPrefix, "stdout", cmd.stdout_writer, &rr.Stdout);
    TeeWriter err(ErrPrefix, "stderr", cmd.stderr_writer, &rr.Stderr);
    auto sess = session();
    if (!sess) return {rr, Error::Wrap("NewSession", std::move(sess).error())};
    auto deadline = Deadline(cmd);
    if (Passed(deadline)) {
      r = KilledBeforeStart();
    } else {
      r = (*sess)->Start(RemoteLine(cmd.args));
      if (r) r = (*sess)->Run(nullptr, &out, &err, deadline);
    }
    CloseSession(**sess);
  }
  SetExitCode(rr, r);
  auto elapsed = platform::clock::Get().Now() - start;
  if (elapsed > std::chrono::seconds(1)) {
    log::Info("Completed: {}: ({})", rr.Command(), platform::text::FormatDuration(elapsed));
  }
  if (!r) return {rr, RunError(rr, r.error())};
  return {rr, std::nullopt};
}

Outcome<std::unique_ptr<StartedCmd>> SSHRunner::StartCmd(platform::process::Command cmd) {
  if (cmd.stdin_reader) return {nullptr, Error(std::string(kNoStdin))};
  if (s_) return {nullptr, Error("another SSH command has been started and is currently running")};
  auto h = std::make_unique<SSHStartedCmd>();
  h->rr.Args = cmd.args;
  log::Info("Start: {}", h->rr.Command());
  auto started = std::make_unique<Started>(cmd.stdout_writer, cmd.stderr_writer);
  started->handle = h.get();
  auto sess = session();
  if (!sess) return {std::move(h), Error::Wrap("NewSession", std::move(sess).error())};
  started->session = std::move(*sess);
  auto deadline = Deadline(cmd);
  if (Passed(deadline)) {
    // Killed at its deadline before it could start: WaitCmd says so.
    started->result = KilledBeforeStart();
    s_ = std::move(started);
    return {std::move(h), std::nullopt};
  }
  auto r = started->session->Start(RemoteLine(cmd.args));
  if (!r) {
    // Nothing runs: WaitCmd gives this error at once.
    started->result = r;
    s_ = std::move(started);
    return {std::move(h), std::move(r).error()};
  }
  Started* st = started.get();
  st->drain = std::thread([st, deadline] {
    st->result = st->session->Run(nullptr, &st->out, &st->err, deadline);
    st->out.FlushLine();
    st->err.FlushLine();
  });
  s_ = std::move(started);
  return {std::move(h), std::nullopt};
}

Outcome<RunResult> SSHRunner::WaitCmd(StartedCmd& started) {
  if (!s_) return {RunResult{}, Error("there is no SSH command started")};
  auto* h = dynamic_cast<SSHStartedCmd*>(&started);
  if (h == nullptr || s_->handle != h) {
    return {started.rr, Error("not the command started by this runner")};
  }
  if (s_->drain.joinable()) s_->drain.join();
  Status r = std::move(s_->result);
  h->rr.Stdout = std::move(s_->out_text);
  h->rr.Stderr = std::move(s_->err_text);
  SetExitCode(h->rr, r);
  CloseSession(*s_->session);
  s_.reset();
  if (!r) return {h->rr, RunError(h->rr, r.error())};
  return {h->rr, std::nullopt};
}

Status SSHRunner::Copy(assets::CopyableFile& f) {
  // What cannot land as given is refused before anything reaches the
  // machine: a path that is not absolute, a permission text or name that
  // the remote scp cannot take, content that is not the announced length.
  TRY(std::string dst, MachinePath(f));
  int64_t length = f.GetLength();
  TRY(SinkHeader(f.GetPermissions(), length, f.GetTargetName()));
  if (length > 2048) {
    auto exists = fileExists(*this, f, dst);
    if (!exists) {
      log::Info("existence check for {}: {}", dst, exists.error().Text());
    } else if (*exists) {
      log::Info("copy: skipping {} (exists)", dst);
      return platform::Ok();
    }
  }
  if (auto content = Remaining(f); content && *content != length) {
    return Errorf("{}: expected to copy {} bytes, but copied {} instead", f.GetTargetName(), length,
                  *content);
  }
  log::Info("scp {} --> {} ({} bytes)", f.GetSourcePath(), dst, length);
  if (length == 0) {
    log::Warning("0 byte asset: {{SourcePath:{} TargetDir:{} TargetName:{} Permissions:{}}}",
                 f.GetSourcePath(), f.GetTargetDir(), f.GetTargetName(), f.GetPermissions());
    log::Warning("asked to copy a 0 byte asset: {{SourcePath:{} TargetDir:{} TargetName:{}}}",
                 f.GetSourcePath(), f.GetTargetDir(), f.GetTargetName());
  }
  auto sess = session();
  if (!sess) return Error::Wrap("NewSession", std::move(sess).error());
  // scp writes a file of a temporary name beside the destination, which is
  // renamed into place only once scp has taken all of the content and its
  // end: a copy that comes out short or long, or whose connection is cut,
  // leaves the destination as it was and removes what it wrote. The
  // directory is that of the one path, so that the file is the one that
  // touch, stat and rm name.
  std::string dir_path = assets::DirOf(dst);
  std::string tmp_name = TemporaryName(f.GetTargetName());
  TRY(std::string header, SinkHeader(f.GetPermissions(), length, tmp_name));
  std::string dir = shell::Quote(dir_path);
  std::string tmp = shell::Quote(dir_path + "/" + tmp_name);
  // -p: the file takes the mode of the header, whatever the umask. -T: a
  // directory in the destination's place is an error, not a place to move
  // the file into.
  std::string place = fmt::format("sudo scp -p -t {}", dir);
  auto mt = f.GetModTime();
  if (!mt) {
    log::Info("error getting modtime for {}: {}", dst, mt.error().Text());
  } else if (*mt) {
    place += fmt::format(" && sudo touch -d \"{}\" {}", FormatLayout(**mt), tmp);
  }
  place += fmt::format(" && sudo mv -f -T {} {}", tmp, shell::Quote(dst));
  std::string remote =
      fmt::format("sudo mkdir -p {} && {{ {} || {{ sudo rm -f {}; exit 1; }}; }}", dir, place, tmp);
  SinkStream in(header, f, length, f.GetTargetName());
  platform::io::StringWriter out;
  Status r = (*sess)->Start(remote);
  if (r) r = (*sess)->Run(&in, &out, &out);
  CloseSession(**sess);
  if (in.fault) return *in.fault;
  if (!r) return Errorf("{}: {}\noutput: {}", remote, r.error().Text(), out.Text());
  return platform::Ok();
}

Status SSHRunner::CopyFrom(assets::CopyableFile& f) {
  TRY(std::string dst, MachinePath(f));
  auto sess = session();
  if (!sess) return Error::Wrap("NewSession", std::move(sess).error());
  platform::ssh::Session& s = **sess;
  std::string remote = fmt::format("sudo scp -f {}", shell::Quote(dst));
  auto result = [&]() -> Status {
    // The size comes from stat on a session of its own.
    auto stat = RunCmd(RemoteCommand({"stat", "-c", "%s", dst}));
    if (!stat.ok()) return Errorf("{}: {}", stat.value.Command(), stat.error->Text());
    std::string_view text = stat.value.Stdout;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    TRY(int64_t size, ParseInt(text));
    log::Info("scp {} --> {} ({} bytes)", dst, f.GetSourcePath(), size);

    if (auto r = s.Start(remote); !r) return Errorf("{}: {}", remote, r.error().Text());
    TRY(s.Write(std::string_view("\0", 1)));
    std::string line;
    std::array<char, 4096> buf;
    std::string rest;
    while (line.empty() || line.back() != '\n') {
      // One byte at a time up to the line end, so that no file data is
      // taken with the header.
      auto got = s.Read(false, std::span<char>(buf.data(), 1));
      if (!got) return Error::Wrap("ReadBytes", std::move(got).error());
      if (*got == 0) {
        if (!line.empty() && line[0] != 'C') break;
        return Error::Wrap("ReadBytes", Error("EOF"));
      }
      line.push_back(buf[0]);
      if (line.size() > 4096) break;
    }
    TRY(SourceHeader h, ParseSourceHeader(line));
    if (h.size != size) {
      return Errorf("{}: scp announces {} bytes, stat reported {}", dst, h.size, size);
    }
    f.SetLength(size);
    TRY(s.Write(std::string_view("\0", 1)));
    bool memory = dynamic_cast<assets::MemoryAsset*>(&f) != nullptr;
    std::string whole;  // a memory asset takes its content in one write
    int64_t left = size;
    while (left > 0) {
      size_t want = std::min<size_t>(buf.size(), static_cast<size_t>(left));
      auto n = s.Read(false, std::span<char>(buf.data(), want));
      if (!n) return Error::Wrap("io.CopyN", std::move(n).error());
      if (*n == 0) return Error::Wrap("io.CopyN", Error("EOF"));
      std::string_view piece(buf.data(), *n);
      if (memory) {
        whole.append(piece);
      } else if (auto w = f.Write(piece); !w) {
        return Error::Wrap("io.CopyN", std::move(w).error());
      }
      left -= static_cast<int64_t>(*n);
    }
    if (memory) {
      if (auto w = f.Write(whole); !w) return Error::Wrap("io.CopyN", std::move(w).error());
    }
    TRY(s.Write(std::string_view("\0", 1)));
    TRY(s.CloseWrite());
    return s.Wait();
  }();
  CloseSession(s);
  return result;
}

Result<std::unique_ptr<assets::ReadableFile>> SSHRunner::ReadableFile(const std::string& path) {
  if (log::V(4)) log::Info("NewsshReadableFile: {}", path);
  if (path.empty() || path[0] != '/') {
    return Error("sourcePath must be an absolute Path. Relative Path is not allowed");
  }
  TRY(RunResult stat, RunCmd(RemoteCommand({"stat", "-c", "%#a %s %y", path})).ToResult());
  std::string_view out = stat.Stdout;
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.remove_suffix(1);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.front())))
    out.remove_prefix(1);
  size_t sp1 = out.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : out.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    return Errorf("unexpected stat output for {}: {}", path, platform::shell::Quote(out));
  }
  std::string perms(out.substr(0, sp1));
  TRY(int64_t size, ParseInt(out.substr(sp1 + 1, sp2 - sp1 - 1)));
  TRY(assets::ModTime mt, ParseStatTime(out.substr(sp2 + 1)));
  auto sess = session();
  if (!sess) return Error::Wrap("NewSession", std::move(sess).error());
  if (auto r = (*sess)->Start("cat " + shell::Quote(path)); !r) {
    CloseSession(**sess);
    return std::move(r).error();
  }
  (void)(*sess)->CloseWrite();
  return std::unique_ptr<assets::ReadableFile>(
      new sshReadableFile(size, path, perms, std::move(*sess), mt));
}

Status SSHRunner::Remove(assets::CopyableFile& f) {
  TRY(std::string dst, MachinePath(f));
  log::Info("rm: {}", dst);
  auto sess = session();
  if (!sess) return Error::Wrap("getting ssh session", std::move(sess).error());
  Status r = (*sess)->Start("sudo rm " + shell::Quote(dst));
  if (r) r = (*sess)->Run(nullptr, nullptr, nullptr);
  (void)(*sess)->Close();
  return r;
}

}  // namespace lindmoor::command
