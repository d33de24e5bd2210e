// The SSH runner against a real sshd: a throw-away test node, whose network
// namespace this test joins so that it talks to 127.0.0.1:22 there.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/assets/file_asset.h"
#include "pkg/lindmoor/assets/memory_asset.h"
#include "pkg/lindmoor/command/ssh_runner.h"
#include "platform/log/log.h"
#include "test/support/fake_driver.h"
#include "test/support/ssh_node.h"
#include "test/support/test_node.h"

namespace lindmoor::command {
namespace {

namespace fs = std::filesystem;
using platform::Error;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// One node for the whole program, set up before any other thread exists so
// that setns moves the one thread that runs the tests.
test::support::SSHNode* node = nullptr;

// The node's sshd, as root with the key made for it.
test::support::FakeDriver NodeDriver() {
  test::support::FakeDriver d;
  d.host = std::string("127.0.0.1");
  d.port = 22;
  d.key = node->key;
  d.user = "root";
  return d;
}

platform::process::Command Cmd(std::vector<std::string> args) {
  platform::process::Command c;
  c.args = std::move(args);
  return c;
}

// Drops every connection to the node's sshd at once: the processes below
// the listening daemon are ended by their ids.
void CutConnections() {
  ASSERT_EQ(node->node.Shell("l=$(systemctl show -p MainPID --value ssh.service); "
                             "for p in $(ps -o pid= --ppid $l); do "
                             "kill -KILL $(ps -o pid= --ppid $p) $p; done"),
            0);
}

// A file of `size` bytes whose connection is cut once `cut_at` bytes have
// been read from it (an upload) or written into it (a download).
class CutMidway : public assets::CopyableFile {
 public:
  CutMidway(int64_t size, int64_t cut_at, std::string dir, std::string name)
      : bytes_(static_cast<size_t>(size), 'x'),
        length_(size),
        cut_at_(cut_at),
        dir_(std::move(dir)),
        name_(std::move(name)) {}

  platform::Result<size_t> Read(std::span<char> buf) override {
    Maybe(pos_);
    size_t n = std::min(buf.size(), bytes_.size() - static_cast<size_t>(pos_));
    std::copy_n(bytes_.data() + pos_, n, buf.data());
    pos_ += static_cast<int64_t>(n);
    return n;
  }
  platform::Result<size_t> Write(std::string_view data) override {
    written += static_cast<int64_t>(data.size());
    Maybe(written);
    return data.size();
  }
  platform::Status Close() override { return platform::Ok(); }
  int64_t GetLength() override { return length_; }
  void SetLength(int64_t length) override { length_ = length; }
  platform::Result<std::optional<assets::ModTime>> GetModTime() override { return std::nullopt; }
  std::string GetPermissions() const override { return "0644"; }
  std::string GetSourcePath() const override { return "cut midway"; }
  std::string GetTargetDir() const override { return dir_; }
  std::string GetTargetName() const override { return name_; }
  std::string GetTargetPath() const override { return dir_ + "/" + name_; }
  platform::Result<int64_t> Seek(int64_t offset, assets::Whence whence) override {
    int64_t base = whence == assets::Whence::kStart     ? 0
                   : whence == assets::Whence::kCurrent ? pos_
                                                        : static_cast<int64_t>(bytes_.size());
    return pos_ = base + offset;
  }

  bool cut = false;
  int64_t written = 0;

 private:
  void Maybe(int64_t done) {
    if (!cut && done >= cut_at_) {
      cut = true;
      CutConnections();
    }
  }
  std::string bytes_;
  int64_t length_, cut_at_;
  std::string dir_, name_;
  int64_t pos_ = 0;
};

// A plain user of the node who logs in with the test's key; with `sudo`, one
// whom sudo serves without a password, as the runner's copies need.
void MakeUser(const std::string& user, bool sudo) {
  ASSERT_EQ(
      node->node.Shell(fmt::format(
          "id {0} >/dev/null 2>&1 || useradd -m -p '*' {0}; "
          "mkdir -p ~{0}/.ssh; cp /root/.ssh/authorized_keys ~{0}/.ssh; "
          "chown -R {0}: ~{0}/.ssh{1}",
          user,
          sudo ? fmt::format("; echo '{} ALL=(ALL) NOPASSWD:ALL' >/etc/sudoers.d/{}", user, user)
               : "")),
      0);
}

// Root, and a plain user whose sudo needs no password: the server kills a
// plain user's commands on request, and refuses that for a root login.
const std::vector<std::string>& Users() {
  static const std::vector<std::string> users = {"root", "plain"};
  MakeUser("plain", true);
  return users;
}

// An asset that cannot seek, whose content is not what its length says.
class Unseekable : public assets::CopyableFile {
 public:
  Unseekable(std::string content, int64_t length, std::string dir, std::string name)
      : content_(std::move(content)),
        length_(length),
        dir_(std::move(dir)),
        name_(std::move(name)) {}
  platform::Result<size_t> Read(std::span<char> buf) override {
    size_t n = content_.copy(buf.data(), buf.size(), pos_);
    pos_ += n;
    return n;
  }
  platform::Result<size_t> Write(std::string_view data) override { return data.size(); }
  platform::Status Close() override { return platform::Ok(); }
  int64_t GetLength() override { return length_; }
  void SetLength(int64_t length) override { length_ = length; }
  platform::Result<std::optional<assets::ModTime>> GetModTime() override { return std::nullopt; }
  std::string GetPermissions() const override { return "0644"; }
  std::string GetSourcePath() const override { return "unseekable"; }
  std::string GetTargetDir() const override { return dir_; }
  std::string GetTargetName() const override { return name_; }
  std::string GetTargetPath() const override { return dir_ + "/" + name_; }
  platform::Result<int64_t> Seek(int64_t, assets::Whence) override { return Error("cannot seek"); }

 private:
  std::string content_;
  int64_t length_;
  std::string dir_, name_;
  size_t pos_ = 0;
};

// An asset of `size` bytes that calls `hook` once, when `at` bytes have been
// read from it.
class HookAt : public Unseekable {
 public:
  HookAt(int64_t size, int64_t at, std::function<void()> hook, std::string dir, std::string name)
      : Unseekable(std::string(static_cast<size_t>(size), 'h'), size, std::move(dir),
                   std::move(name)),
        at_(at),
        hook_(std::move(hook)) {}
  platform::Result<size_t> Read(std::span<char> buf) override {
    if (hook_ && read_ >= at_) std::exchange(hook_, nullptr)();
    auto n = Unseekable::Read(buf);
    if (n) read_ += static_cast<int64_t>(*n);
    return n;
  }

 private:
  int64_t read_ = 0;
  int64_t at_;
  std::function<void()> hook_;
};

// A writer that lets another thread wait until a text has come through it.
class Watched : public platform::io::Writer {
 public:
  platform::Result<size_t> Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(data);
    cv_.notify_all();
    return data.size();
  }
  // When `want` came, or nothing when `limit` passed first.
  std::optional<std::chrono::steady_clock::time_point> WaitFor(const std::string& want,
                                                               std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return text_.find(want) != std::string::npos; })) {
      return std::nullopt;
    }
    return std::chrono::steady_clock::now();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

// Whether the node has, within 20 s, no process of `user` whose command line
// matches `pattern` (a pattern that does not match itself, as 'sleep 3[0]').
bool GoneOnTheNode(const std::string& user, const std::string& pattern) {
  return node->node.Shell(fmt::format("for i in $(seq 200); do pgrep -u {} -f '{}' >/dev/null || "
                                      "exit 0; sleep 0.1; done; exit 1",
                                      user, pattern)) == 0;
}

// Runs `c` with RunCmd, or with StartCmd and then WaitCmd.
platform::Outcome<RunResult> RunOrStart(Runner& runner, platform::process::Command c,
                                        bool started) {
  if (!started) return runner.RunCmd(std::move(c));
  auto s = runner.StartCmd(std::move(c));
  if (!s.ok()) return {RunResult{}, s.error};
  return runner.WaitCmd(*s.value);
}

class SSHRunnerNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!node->skip.empty()) GTEST_SKIP() << node->skip;
    driver = NodeDriver();
    runner = NewSSHRunner(driver);
  }
  // A file of the node as the host sees it.
  std::string Local(const std::string& path) { return node->root + path; }
  std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A runner that logs in as `user`, with a driver of its own.
  std::unique_ptr<Runner> RunnerFor(const std::string& user) {
    drivers_.push_back(std::make_unique<test::support::FakeDriver>(NodeDriver()));
    drivers_.back()->user = user;
    return NewSSHRunner(*drivers_.back());
  }

  test::support::FakeDriver driver;
  std::unique_ptr<Runner> runner;

 private:
  std::vector<std::unique_ptr<test::support::FakeDriver>> drivers_;
};

TEST_F(SSHRunnerNodeTest, RunCmdKeepsArgumentsWholeAndReportsTheStatus) {
  auto ok = runner->RunCmd(Cmd({"printf", "%s|", "a b", "", "#c", "d$HOME"}));
  ASSERT_TRUE(ok.ok()) << ok.error->Text();
  EXPECT_EQ(ok.value.Stdout, "a b||#c|d$HOME|");
  EXPECT_EQ(ok.value.ExitCode, 0);

  auto bad = runner->RunCmd(Cmd({"sh", "-c", "echo o; echo e >&2; exit 3"}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.value.ExitCode, 3);
  EXPECT_EQ(bad.error->Text(),
            "sh -c \"echo o; echo e >&2; exit 3\": exit status 3\nstdout:\no\n"
            "\nstderr:\ne\n");

  auto in = Cmd({"cat"});
  in.stdin_reader = std::make_shared<platform::io::StringReader>("x");
  auto refused = runner->RunCmd(std::move(in));
  EXPECT_EQ(refused.error->Text(),
            "SSHRunner does not support stdin - you could be the first to add it");
}

// A writer that refuses everything, as a closed pipe or a full disc does.
class FailingWriter : public platform::io::Writer {
 public:
  platform::Result<size_t> Write(std::string_view) override { return Error("disc full"); }
};

TEST_F(SSHRunnerNodeTest, AFailingOutputWriterIsLoggedAndLeavesTheResultAlone) {
  auto capture = platform::log::CaptureDiagnostic();
  auto c = Cmd({"sh", "-c", "echo o; echo e >&2"});
  c.stdout_writer = std::make_shared<FailingWriter>();
  c.stderr_writer = std::make_shared<FailingWriter>();
  auto r = runner->RunCmd(std::move(c));
  ASSERT_TRUE(r.ok()) << r.error->Text();
  EXPECT_EQ(r.value.ExitCode, 0);
  EXPECT_EQ(r.value.Stdout, "o\n");
  EXPECT_EQ(r.value.Stderr, "e\n");
  EXPECT_THAT(capture.sink().Texts(),
              IsSupersetOf({"tee stdout: disc full", "tee stderr: disc full"}));
}

TEST_F(SSHRunnerNodeTest, LargeOutputOnBothStreamsFinishes) {
  auto r = runner->RunCmd(
      Cmd({"sh", "-c", "head -c 20000000 /dev/zero >&2; head -c 20000000 /dev/zero"}));
  ASSERT_TRUE(r.ok()) << r.error->Text().substr(0, 200);
  EXPECT_EQ(r.value.Stdout.size(), 20000000u);
  EXPECT_EQ(r.value.Stderr.size(), 20000000u);
}

TEST_F(SSHRunnerNodeTest, AConnectionTheServerDroppedIsMadeAnew) {
  // Killing the connection's own sshd process drops it mid-command.
  auto cut = runner->RunCmd(Cmd({"sh", "-c", "echo x; kill -KILL $PPID; sleep 30"}));
  EXPECT_FALSE(cut.ok());
  auto again = runner->RunCmd(Cmd({"true"}));
  EXPECT_TRUE(again.ok()) << again.error->Text();
}

TEST_F(SSHRunnerNodeTest, AConnectionCutMidTransferIsAnErrorAndTheNextOperationReconnects) {
  constexpr int64_t kSize = 64 << 20;
  auto start = std::chrono::steady_clock::now();
  CutMidway up(kSize, 4 << 20, "/var/tmp", "cut-upload");
  auto copied = runner->Copy(up);
  EXPECT_TRUE(up.cut);
  EXPECT_FALSE(copied);
  std::error_code absent;
  auto partial = fs::file_size(Local("/var/tmp/cut-upload"), absent);
  EXPECT_TRUE(absent || partial < static_cast<uintmax_t>(kSize));
  EXPECT_TRUE(runner->RunCmd(Cmd({"true"})).ok());

  ASSERT_EQ(node->node.Shell("head -c " + std::to_string(kSize) + " /dev/zero > /var/tmp/whole"),
            0);
  CutMidway down(0, 4 << 20, "/var/tmp", "whole");
  auto fetched = runner->CopyFrom(down);
  EXPECT_TRUE(down.cut);
  ASSERT_FALSE(fetched);
  EXPECT_THAT(fetched.error().Text(), HasSubstr("io.CopyN"));
  EXPECT_LT(down.written, kSize);
  EXPECT_TRUE(runner->RunCmd(Cmd({"true"})).ok());

  // A file opened for reading: the reads after the cut fail, they do not
  // end as if the file had ended.
  auto f = runner->ReadableFile("/var/tmp/whole");
  ASSERT_TRUE(f) << f.error().Text();
  std::array<char, 65536> buf;
  int64_t got = 0;
  bool cut = false;
  platform::Status last;
  for (;;) {
    auto n = (*f)->Read(buf);
    if (!n) {
      last = Error(n.error().Text());
      break;
    }
    if (*n == 0) break;
    got += static_cast<int64_t>(*n);
    if (!cut && got >= (4 << 20)) {
      CutConnections();
      cut = true;
    }
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(got, kSize);
  EXPECT_FALSE(last);
  (void)(*f)->Close();

  // A started command whose connection goes is waited for with an error.
  auto started = runner->StartCmd(Cmd({"sleep", "30"}));
  ASSERT_TRUE(started.ok()) << started.error->Text();
  CutConnections();
  auto waited = runner->WaitCmd(*started.value);
  EXPECT_FALSE(waited.ok());
  EXPECT_TRUE(runner->RunCmd(Cmd({"true"})).ok());
  // Nothing waited once its connection was gone (the command alone sleeps
  // for 30 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(SSHRunnerNodeTest, CopyPutsContentModeAndQuotedPathsInPlace) {
  auto a =
      assets::NewMemoryAsset("line one\nline two\n", "/tmp/dir with blank", "a 'b'.conf", "0640");
  ASSERT_TRUE(runner->Copy(a));
  std::string path = Local("/tmp/dir with blank/a 'b'.conf");
  EXPECT_EQ(Slurp(path), "line one\nline two\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A second copy with other permissions changes them on the existing file.
  auto b = assets::NewMemoryAsset("x", "/tmp/dir with blank", "a 'b'.conf", "0755");
  ASSERT_TRUE(runner->Copy(b));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  auto empty = assets::NewMemoryAsset("", "/tmp", "empty", "0644");
  ASSERT_TRUE(runner->Copy(empty));
  EXPECT_TRUE(fs::exists(Local("/tmp/empty")));
  EXPECT_EQ(fs::file_size(Local("/tmp/empty")), 0u);

  for (auto [name, perm] : std::vector<std::pair<std::string, std::string>>{{"bad\nname", "0644"},
                                                                            {"ok", "rw-r--r--"}}) {
    auto refused = assets::NewMemoryAsset("x", "/tmp", name, perm);
    EXPECT_FALSE(runner->Copy(refused)) << name << " " << perm;
  }
  EXPECT_FALSE(fs::exists(Local("/tmp/ok")));
}

TEST_F(SSHRunnerNodeTest, ALargeFileIsStreamedBothWaysAndSkippedWhenUnchanged) {
  std::string src = node->node.Dir() + "-big";
  {
    std::ofstream out(src, std::ios::binary);
    for (int i = 0; i < 300000; ++i) out << fmt::format("{:08d}\n", i);
  }
  auto f = assets::NewFileAsset(src, "/var/tmp", "big", "0644");
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_TRUE(runner->Copy(*f));
  EXPECT_EQ(Slurp(Local("/var/tmp/big")), Slurp(src));
  // Same size and time: the second copy does not reach the file.
  fs::permissions(Local("/var/tmp/big"), fs::perms::owner_read);
  auto again = assets::NewFileAsset(src, "/var/tmp", "big", "0644");
  ASSERT_TRUE(runner->Copy(*again));
  EXPECT_EQ(fs::status(Local("/var/tmp/big")).permissions() & fs::perms::all,
            fs::perms::owner_read);

  auto m = assets::NewMemoryAsset("", "/var/tmp", "big", "0644");
  ASSERT_TRUE(runner->CopyFrom(m));
  EXPECT_EQ(m.GetLength(), static_cast<int64_t>(fs::file_size(src)));
  std::string got;
  std::array<char, 65536> buf;
  for (;;) {
    auto n = m.Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, Slurp(src));
  fs::remove(src);
}

TEST_F(SSHRunnerNodeTest, OnlyAnUnchangedFileAssetOverTwoKilobytesIsSkipped) {
  struct Case {
    int64_t size;
    bool memory;
    bool skipped;
  } cases[] = {{2048, false, false}, {2049, false, true}, {4096, true, false}};
  const std::string src = node->node.Dir() + "-skip";
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes, memory {}", c.size, c.memory));
    { std::ofstream(src, std::ios::binary) << std::string(c.size, 's'); }
    const std::string name = fmt::format("skip-{}-{}", c.size, c.memory);
    auto copy = [&]() -> platform::Status {
      if (c.memory) {
        auto m = assets::NewMemoryAsset(std::string(c.size, 's'), "/var/tmp", name, "0644");
        return runner->Copy(m);
      }
      auto f = assets::NewFileAsset(src, "/var/tmp", name, "0644");
      if (!f) return std::move(f).error();
      return runner->Copy(*f);
    };
    ASSERT_TRUE(copy());
    // A copy that reaches the file gives it the asset's mode again.
    fs::permissions(Local("/var/tmp/" + name), fs::perms::owner_read);
    ASSERT_TRUE(copy());
    auto mode = fs::status(Local("/var/tmp/" + name)).permissions() & fs::perms::all;
    EXPECT_EQ(mode == fs::perms::owner_read, c.skipped);
  }
  fs::remove(src);
}

TEST_F(SSHRunnerNodeTest, CopyFromRefusesWhatIsNotTheFileItStatted) {
  auto missing = assets::NewMemoryAsset("keep", "/tmp", "no such file", "0644");
  EXPECT_FALSE(runner->CopyFrom(missing));

  // stat sees a directory; scp answers with a warning line instead.
  auto dir = assets::NewMemoryAsset("keep", "/", "tmp", "0644");
  auto warned = runner->CopyFrom(dir);
  ASSERT_FALSE(warned);
  EXPECT_EQ(warned.error().Text().rfind("unexpected: [1 ", 0), 0u) << warned.error().Text();

  // stat sizes the link itself, scp sends the file behind it: the sizes
  // differ and the asset is left as it was.
  { std::ofstream(Local("/tmp/behind")) << std::string(1000, 'x'); }
  fs::remove(Local("/tmp/link"));
  fs::create_symlink("/tmp/behind", Local("/tmp/link"));
  auto linked = assets::NewMemoryAsset("keep", "/tmp", "link", "0644");
  auto differs = runner->CopyFrom(linked);
  ASSERT_FALSE(differs);
  EXPECT_THAT(differs.error().Text(), HasSubstr("scp announces 1000 bytes, stat reported 11"));
  std::array<char, 16> buf;
  auto n = linked.Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf.data(), *n), "keep");
}

TEST_F(SSHRunnerNodeTest, ReadableFileStreamsAndAFailedCatIsAnError) {
  { std::ofstream(Local("/tmp/readable file")) << "hello"; }
  ::chmod(Local("/tmp/readable file").c_str(), 0604);
  auto f = runner->ReadableFile("/tmp/readable file");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ((*f)->GetLength(), 5);
  EXPECT_EQ((*f)->GetPermissions(), "0604");
  std::array<char, 16> buf;
  std::string got;
  for (;;) {
    auto n = (*f)->Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, "hello");
  EXPECT_FALSE((*f)->Seek(0, assets::Whence::kStart));
  EXPECT_TRUE((*f)->Close());

  EXPECT_EQ(runner->ReadableFile("etc/x").error().Text(),
            "sourcePath must be an absolute Path. Relative Path is not allowed");
  // stat succeeds on a directory, cat does not.
  auto d = runner->ReadableFile("/etc");
  ASSERT_TRUE(d);
  platform::Status last;
  for (int i = 0; i < 100; ++i) {
    auto n = (*d)->Read(buf);
    if (!n) {
      last = Error(n.error().Text());
      break;
    }
    ASSERT_NE(*n, 0u) << "the end of a failed cat read as the end of the file";
  }
  EXPECT_FALSE(last);
}

TEST_F(SSHRunnerNodeTest, RemoveDeletesAndAMissingFileIsAnError) {
  std::ofstream(Local("/tmp/gone me")) << "x";
  auto a = assets::NewMemoryAsset("", "/tmp", "gone me", "0644");
  ASSERT_TRUE(runner->Remove(a));
  EXPECT_FALSE(fs::exists(Local("/tmp/gone me")));
  EXPECT_FALSE(runner->Remove(a));
}

// Waits on the node, up to 30 s, for `path` to appear: the test itself waits
// for no command but this one.
bool AppearsOnTheNode(Runner& runner, const std::string& path) {
  return runner
      .RunCmd(
          Cmd({"sh", "-c",
               "for i in $(seq 300); do [ -e " + path + " ] && exit 0; sleep 0.1; done; exit 1"}))
      .ok();
}

TEST_F(SSHRunnerNodeTest, AStartedCommandsOutputMovesBeforeItIsWaitedFor) {
  fs::remove(Local("/tmp/wrote-all"));
  // Far more than a channel's window on each stream.
  auto out = std::make_shared<platform::io::StringWriter>();
  auto c = Cmd({"sh", "-c",
                "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; touch /tmp/wrote-all"});
  c.stdout_writer = out;
  auto s = runner->StartCmd(std::move(c));
  ASSERT_TRUE(s.ok()) << s.error->Text();
  EXPECT_TRUE(AppearsOnTheNode(*runner, "/tmp/wrote-all")) << "the started command stalled";
  auto w = runner->WaitCmd(*s.value);
  ASSERT_TRUE(w.ok()) << w.error->Text().substr(0, 200);
  EXPECT_EQ(w.value.Stdout.size(), 3000000u);
  EXPECT_EQ(w.value.Stderr.size(), 3000000u);
  EXPECT_EQ(out->Text().size(), 3000000u);
}

TEST_F(SSHRunnerNodeTest, ACommandIsKilledAtItsDeadlineWhetherRunOrStarted) {
  // The server kills a session's processes on request only where the login
  // is privilege-separated, that is for a user other than root: root's
  // command is given up at the deadline, a user's is ended too.
  ASSERT_EQ(
      node->node.Shell("id deadline >/dev/null 2>&1 || useradd -m -p '*' deadline; "
                       "mkdir -p ~deadline/.ssh; cp /root/.ssh/authorized_keys ~deadline/.ssh; "
                       "chown -R deadline: ~deadline/.ssh"),
      0);
  for (std::string user : {"root", "deadline"}) {
    test::support::FakeDriver d = NodeDriver();
    d.user = user;
    auto r = NewSSHRunner(d);
    for (bool started : {false, true}) {
      SCOPED_TRACE(user + (started ? " started" : " run"));
      auto c = Cmd({"sh", "-c", "echo before; sleep 27; echo after"});
      c.timeout = std::chrono::seconds(1);
      auto begin = std::chrono::steady_clock::now();
      auto [rr, err] = RunOrStart(*r, std::move(c), started);
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
      ASSERT_TRUE(err);
      EXPECT_THAT(err->Text(), HasSubstr(": signal: KILL"));
      EXPECT_EQ(rr.ExitCode, -1);
      EXPECT_EQ(rr.Stdout, "before\n");
      if (user != "root") {
        EXPECT_NE(node->node.Shell("pgrep -u deadline -f 'sleep 2[7]'"), 0) << "left running";
      }
      EXPECT_TRUE(r->RunCmd(Cmd({"true"})).ok());
    }
  }
}

TEST_F(SSHRunnerNodeTest, AnAssetWithoutAnAbsoluteTargetDirectoryIsRefused) {
  // Where "/name" and the login's home would put such a file.
  const std::vector<std::string> canaries = {"/canary", "/root/canary", "/root/tmp/canary"};
  fs::create_directories(Local("/root/tmp"));
  for (const auto& c : canaries) std::ofstream(Local(c)) << "keep";
  for (std::string dir : {"", "tmp", "./tmp"}) {
    SCOPED_TRACE("target directory \"" + dir + "\"");
    auto a = assets::NewMemoryAsset("new", dir, "canary", "0644");
    EXPECT_FALSE(runner->Copy(a));
    EXPECT_FALSE(runner->CopyFrom(a));
    EXPECT_FALSE(runner->Remove(a));
    for (const auto& c : canaries) EXPECT_EQ(Slurp(Local(c)), "keep") << c;
  }
}

TEST_F(SSHRunnerNodeTest, ACopyWhoseLengthIsNotItsContentFailsAndPlacesNothing) {
  struct Case {
    int64_t length;
    const char* want;
  } cases[] = {{5, "mislength: expected to copy 5 bytes, but copied 11 instead"},
               {20, "mislength: expected to copy 20 bytes, but copied 11 instead"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    fs::remove_all(Local("/tmp/mislength-dir"));
    auto a = assets::NewMemoryAsset("hello world", "/tmp/mislength-dir", "mislength", "0644");
    a.SetLength(c.length);
    auto r = runner->Copy(a);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), HasSubstr(c.want));
    EXPECT_FALSE(fs::exists(Local("/tmp/mislength-dir"))) << "the machine was changed";
  }
}

TEST_F(SSHRunnerNodeTest, APermissionIsAnyOctalTextUpTo07777AndNothingElseRunsAnything) {
  for (const char* perm : {"10000", "rw-r--r--"}) {
    SCOPED_TRACE(perm);
    fs::remove_all(Local("/tmp/perm-dir"));
    auto a = assets::NewMemoryAsset("x", "/tmp/perm-dir", "f", perm);
    EXPECT_FALSE(runner->Copy(a));
    EXPECT_FALSE(fs::exists(Local("/tmp/perm-dir"))) << "mkdir ran";
  }
  struct Case {
    const char* perm;
    fs::perms want;
  } taken[] = {{"644", fs::perms(0644)}, {"0", fs::perms(0)}, {"00644", fs::perms(0644)}};
  for (const Case& c : taken) {
    SCOPED_TRACE(c.perm);
    auto a = assets::NewMemoryAsset("x", "/tmp/perm-dir", "f", c.perm);
    auto r = runner->Copy(a);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(fs::status(Local("/tmp/perm-dir/f")).permissions() & fs::perms::all, c.want);
  }
}

TEST_F(SSHRunnerNodeTest, OneStartedCommandAtATime) {
  auto none = runner->WaitCmd(*std::make_unique<StartedCmd>());
  EXPECT_EQ(none.error->Text(), "there is no SSH command started");
  auto out = std::make_shared<platform::io::StringWriter>();
  auto c = Cmd({"sh", "-c", "echo started; exit 2"});
  c.stdout_writer = out;
  auto s = runner->StartCmd(std::move(c));
  ASSERT_TRUE(s.ok()) << s.error->Text();
  EXPECT_EQ(runner->StartCmd(Cmd({"true"})).error->Text(),
            "another SSH command has been started and is currently running");
  // Other operations go on while it runs.
  EXPECT_TRUE(runner->RunCmd(Cmd({"true"})).ok());
  auto w = runner->WaitCmd(*s.value);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.value.ExitCode, 2);
  EXPECT_EQ(w.value.Stdout, "started\n");
  EXPECT_EQ(out->Text(), "started\n");
}

TEST_F(SSHRunnerNodeTest, TheDeadlineHoldsWhateverTheCommandDoesWithItsStreams) {
  using Clock = std::chrono::steady_clock;
  for (const std::string& user : Users()) {
    SCOPED_TRACE(user);
    auto r = RunnerFor(user);
    // Its streams end at once, the command long after its deadline.
    auto c = Cmd({"sh", "-c", "echo x; exec >&- 2>&-; sleep 12"});
    c.timeout = std::chrono::seconds(2);
    auto begin = Clock::now();
    auto run = r->RunCmd(std::move(c));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(6));
    ASSERT_FALSE(run.ok());
    EXPECT_THAT(run.error->Text(), HasSubstr(": signal: KILL"));
    EXPECT_EQ(run.value.ExitCode, -1);
    EXPECT_EQ(run.value.Stdout, "x\n");

    // Such a command started and never waited for keeps neither the next
    // command nor the runner's end waiting.
    auto s = r->StartCmd(Cmd({"sh", "-c", "echo x; exec >&- 2>&-; sleep 30"}));
    ASSERT_TRUE(s.ok()) << s.error->Text();
    begin = Clock::now();
    EXPECT_TRUE(r->RunCmd(Cmd({"true"})).ok());
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
    begin = Clock::now();
    r.reset();
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
    if (user != "root") {
      EXPECT_TRUE(GoneOnTheNode(user, "sleep 3[0]")) << "left running";
    }
  }
}

TEST_F(SSHRunnerNodeTest, ACopyWhosePeerStopsReadingHoldsUpNoOtherCommand) {
  using Clock = std::chrono::steady_clock;
  for (const std::string& user : Users()) {
    SCOPED_TRACE(user);
    auto r = RunnerFor(user);
    auto out = std::make_shared<Watched>();
    auto c = Cmd({"sh", "-c", "sleep 1; echo late; sleep 30"});
    c.timeout = std::chrono::seconds(3);
    c.stdout_writer = out;
    auto begin = Clock::now();
    auto s = r->StartCmd(std::move(c));
    ASSERT_TRUE(s.ok()) << s.error->Text();
    // The remote scp is stopped once a MiB is read: the channel's window
    // fills and stays shut while the started command goes on.
    const std::string scp = "scp -p -t /var/tmp/stalle[d]";
    fs::create_directories(Local("/var/tmp/stalled"));
    HookAt stalls(
        int64_t{64} << 20, int64_t{1} << 20,
        [&] { ASSERT_EQ(node->node.Shell("pkill -STOP -f '" + scp + "'"), 0); }, "/var/tmp/stalled",
        "f");
    std::optional<Clock::time_point> late;
    bool gone = false;
    std::thread watcher([&] {
      late = out->WaitFor("late\n", std::chrono::seconds(20));
      if (user != "root") gone = GoneOnTheNode(user, "sleep 3[0]");
      // sudo stops itself when scp stops, and may do so after a first
      // SIGCONT: both are woken until they are gone (up to 20 s).
      (void)node->node.Shell("for i in $(seq 200); do pkill -CONT -f '" + scp +
                             "' || exit 0; sleep 0.1; done");
    });
    auto copied = r->Copy(stalls);
    auto copy_end = Clock::now();
    watcher.join();
    EXPECT_TRUE(copied) << copied.error().Text();
    ASSERT_TRUE(late) << "the output never came";
    EXPECT_LT(*late - begin, std::chrono::milliseconds(2500)) << "the output waited for the copy";
    if (user != "root") {
      EXPECT_TRUE(gone);
      EXPECT_LT(copy_end - begin, std::chrono::seconds(8)) << "the kill waited for the copy";
    }
    auto w = r->WaitCmd(*s.value);
    ASSERT_FALSE(w.ok());
    EXPECT_THAT(w.error->Text(), HasSubstr(": signal: KILL"));
    EXPECT_EQ(fs::file_size(Local("/var/tmp/stalled/f")), uintmax_t{64} << 20);
  }
}

TEST_F(SSHRunnerNodeTest, ACopyWhoseContentIsNotItsLengthLeavesTheFileAsItWas) {
  struct Case {
    size_t size;
    const char* want;
  } cases[] = {{3100, "expected to copy 3000 bytes, but copied 3100 instead"},
               {size_t{3} << 20, "expected to copy 3000 bytes, but copied more than"},
               {100, "expected to copy 3000 bytes, but copied 100 instead"}};
  for (const std::string& user : Users()) {
    auto r = RunnerFor(user);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", user, c.size));
      fs::remove_all(Local("/var/tmp/whole"));
      fs::create_directories(Local("/var/tmp/whole"));
      { std::ofstream(Local("/var/tmp/whole/f")) << "old"; }
      Unseekable a(std::string(c.size, 'n'), 3000, "/var/tmp/whole", "f");
      auto copied = r->Copy(a);
      ASSERT_FALSE(copied);
      EXPECT_THAT(copied.error().Text(), HasSubstr(c.want));
      EXPECT_EQ(Slurp(Local("/var/tmp/whole/f")), "old");
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(Local("/var/tmp/whole"))) {
        names.push_back(e.path().filename());
      }
      EXPECT_EQ(names, std::vector<std::string>{"f"}) << "what the copy wrote was left";
    }
    // The whole content replaces it.
    Unseekable whole(std::string(3000, 'w'), 3000, "/var/tmp/whole", "f");
    ASSERT_TRUE(r->Copy(whole));
    EXPECT_EQ(Slurp(Local("/var/tmp/whole/f")), std::string(3000, 'w'));
  }
}

TEST_F(SSHRunnerNodeTest, ASecondCopyOfTheSameFileAssetIsSkipped) {
  const std::string src = node->node.Dir() + "-twice";
  { std::ofstream(src, std::ios::binary) << std::string(3000, 't'); }
  auto f = assets::NewFileAsset(src, "/var/tmp", "twice", "0644");
  ASSERT_TRUE(f);
  ASSERT_TRUE(runner->Copy(*f));
  auto capture = platform::log::CaptureDiagnostic();
  auto again = runner->Copy(*f);
  EXPECT_TRUE(again) << again.error().Text();
  EXPECT_THAT(capture.sink().Texts(),
              ::testing::Contains("copy: skipping /var/tmp/twice (exists)"));
  fs::remove(src);
}

TEST_F(SSHRunnerNodeTest, ACommandWhoseDeadlineHasPassedEndsAsKilledWithoutRunning) {
  fs::remove(Local("/tmp/ran"));
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "run");
    auto c = Cmd({"touch", "/tmp/ran"});
    c.timeout = std::chrono::nanoseconds(0);
    auto [rr, err] = RunOrStart(*runner, std::move(c), started);
    ASSERT_TRUE(err);
    EXPECT_THAT(err->Text(), HasSubstr("touch /tmp/ran: signal: KILL"));
    EXPECT_EQ(rr.ExitCode, -1);
    EXPECT_FALSE(fs::exists(Local("/tmp/ran")));
  }
}

}  // namespace
}  // namespace lindmoor::command

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lindmoor::command::node = new test::support::SSHNode;
  ::testing::AddGlobalTestEnvironment(lindmoor::command::node);
  return RUN_ALL_TESTS();
}
