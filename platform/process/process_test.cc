/*
 * Runs real programs such as sh, cat, ls and env through the process library and compares the
 * error text, the exit detail and the bytes that reach the command's writers. The writers and
 * readers defined first are called on the child's own threads, while the test body looks at them
 * after Run or Wait has joined those threads, so their counters need no lock. Several tests change
 * state that belongs to the whole process or thread, such as $PATH, the working directory, signal
 * settings and descriptor limits. Where such a setting is put back, this happens before the checks
 * on the result.
 */
#include "platform/process/process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/io/fd.h"
#include "platform/process/spawn.h"
#include "test/support/temp_dir.h"

namespace platform::process {
namespace {

using ::testing::HasSubstr;

// The command and the test share the writer: Run takes its Command by value, and the test still
// needs the text when that copy is gone.
std::shared_ptr<io::StringWriter> Capture() { return std::make_shared<io::StringWriter>(); }

Command Sh(const std::string& script) { return MakeCommand("sh", {"-c", script}); }

// Counts what it is given without keeping it.
class CountingWriter : public io::Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    count += data.size();
    return data.size();
  }
  size_t count = 0;
};

// A long text that is the same every time it is made, given piece by piece.
class PatternReader : public io::Reader {
 public:
  explicit PatternReader(size_t size) : size_(size) {}
  // The letters repeat every 26 bytes, and i / 4096 shifts them by one more at each block: At(0)
  // is 'a', At(1) is 'h', At(4096) is 'v' where the plain pattern would give 'u'. So even a gap of
  // exactly 26 bytes shows at the next block boundary.
  static char At(size_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }
  Result<size_t> Read(std::span<char> buf) override {
    // At the end pos_ equals size_ and this gives 0, which the feeder takes as the end of input.
    // With a 64 KiB buffer, 20 MiB takes 320 full reads and then the one that returns 0.
    size_t n = std::min(buf.size(), size_ - pos_);
    for (size_t i = 0; i < n; ++i) buf[i] = At(pos_ + i);
    pos_ += n;
    return n;
  }

 private:
  size_t size_;
  size_t pos_ = 0;
};

// Checks that what it is given is PatternReader's text.
class PatternChecker : public io::Writer {
 public:
  // A pipe hands the text over in pieces of any size, so the position is kept in count from one
  // call to the next. Bytes lost in the middle show up in wrong, a text cut short only in count.
  Result<size_t> Write(std::string_view data) override {
    for (char c : data) {
      if (c != PatternReader::At(count)) ++wrong;
      ++count;
    }
    return data.size();
  }
  size_t count = 0;
  size_t wrong = 0;
};

// Fails from the first write on. The supervisor keeps that first error and gives the writer
// nothing more, but goes on reading the pipe.
class FailingWriter : public io::Writer {
 public:
  Result<size_t> Write(std::string_view) override { return Error("disk full"); }
};

// In the scripts $$ is the shell's own pid, so the direct child itself dies by the signal. Had a
// child of the shell been killed instead, the shell would have turned that into an ordinary exit
// status.
TEST(ProcessTest, HowARunEndedIsItsErrorAndDetail) {
  struct Case {
    std::string script;
    std::string want;  // empty: success
    ExitInfo info;
  } cases[] = {
      {"exit 0", "", {}},
      {"exit 3", "exit status 3", {3, 0}},
      {"exit 255", "exit status 255", {255, 0}},
      {"kill -TERM $$", "signal: terminated", {-1, SIGTERM}},
      {"kill -KILL $$", "signal: killed", {-1, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Qualified because a plain Run inside a TEST body finds the member function of testing::Test
    // first.
    Status st = process::Run(Sh(c.script));
    if (c.want.empty()) {
      EXPECT_TRUE(st);
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
    const ExitInfo* info = st.error().As<ExitInfo>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->code, c.info.code);
    EXPECT_EQ(info->signal, c.info.signal);
  }
}

TEST(ProcessTest, ProgramsThatCannotStart) {
  test::support::TempDir dir;
  std::string plain = dir.path() + "/plain";
  // Mode 0644 has no execute bit at all, so exec is refused even for root. If open fails, close
  // gets -1 and fails too, so one check covers both calls.
  ASSERT_EQ(::close(::open(plain.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);

  Command missing = MakeCommand("no-such-program-here");
  // The failed lookup leaves the path empty. Start looks at lookup_error before the path, so the
  // caller gets the lookup's text and not "exec: no command".
  EXPECT_TRUE(missing.path.empty());
  struct Case {
    Command cmd;
    std::string want;
  } cases[] = {
      {missing, R"(exec: "no-such-program-here": executable file not found in $PATH)"},
      {MakeCommand(plain), "fork/exec " + plain + ": permission denied"},
      {MakeCommand(dir.path()), "fork/exec " + dir.path() + ": permission denied"},
      {MakeCommand(dir.path() + "/absent"),
       "fork/exec " + dir.path() + "/absent: no such file or directory"},
  };
  for (auto& c : cases) {
    Status st = process::Run(c.cmd);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
    // ExitInfo belongs to a process that ran and failed; here no program ever ran.
    EXPECT_EQ(st.error().As<ExitInfo>(), nullptr);
  }
}

TEST(ProcessTest, LookupFindsProgramsOnThePathOnly) {
  Command sh = MakeCommand("sh", {"-c", "true"});
  EXPECT_EQ(sh.path.front(), '/');
  // Only path holds what the lookup found; the first argument stays the name as it was given.
  EXPECT_EQ(sh.args, (std::vector<std::string>{"sh", "-c", "true"}));
  EXPECT_TRUE(process::Run(sh));

  // A program in the working directory, found through an empty entry of
  // $PATH, is refused.
  test::support::TempDir dir;
  std::string prog = dir.path() + "/localprog";
  // The file is executable, so the refusal comes from where it was found and not from its mode.
  ASSERT_EQ(::close(::open(prog.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755)), 0);
  // Copied at once, since a later setenv may invalidate the pointer getenv returns.
  std::string old_path = std::getenv("PATH");
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ::setenv("PATH", (":" + old_path).c_str(), 1);
  // The lookup is done here, not in Run, so the changed $PATH and working directory are needed for
  // this one call only.
  Command local = MakeCommand("localprog");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(local.lookup_error ? local.lookup_error->Text() : "",
            R"(exec: "localprog": cannot run executable found relative to current directory)");
}

TEST(ProcessTest, EnvironmentGivenReplacesTheInheritedOne) {
  Command cmd = MakeCommand("env");
  // There is no PATH in the new environment, yet env starts: its path was already looked up with
  // this process's own.
  cmd.env = std::vector<std::string>{"ONLY=this", "AND=that"};
  auto out = Capture();
  cmd.stdout_writer = out;
  ASSERT_TRUE(process::Run(cmd));
  EXPECT_EQ(out->Text(), "ONLY=this\nAND=that\n");
}

TEST(ProcessTest, LargeOutputOnBothStreamsInAnyOrder) {
  // Far more than a pipe holds, so the child blocks whenever one stream is not drained. Reading
  // one stream to its end before the other would hang on one of the first two scripts; the third
  // writes both at once, and its wait keeps the shell until the background head is done.
  constexpr size_t kSize = size_t{24} * 1024 * 1024;
  const std::string n = std::to_string(kSize);
  const std::string out = "head -c " + n + " /dev/zero";
  const std::string err = out + " >&2";
  const std::string scripts[] = {
      out + "; " + err,
      err + "; " + out,
      err + " & " + out + "; wait",
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script);
    auto o = std::make_shared<CountingWriter>();
    auto e = std::make_shared<CountingWriter>();
    Command cmd = Sh(script);
    cmd.stdout_writer = o;
    cmd.stderr_writer = e;
    ASSERT_TRUE(process::Run(cmd));
    EXPECT_EQ(o->count, kSize);
    EXPECT_EQ(e->count, kSize);
  }
}

TEST(ProcessTest, StandardInputIsFedWhileOutputIsDrained) {
  // cat stops reading when its output pipe is full, so feeding all the input before draining any
  // output would deadlock at this size.
  constexpr size_t kSize = size_t{20} * 1024 * 1024;
  Command cmd = MakeCommand("cat");
  cmd.stdin_reader = std::make_shared<PatternReader>(kSize);
  auto check = std::make_shared<PatternChecker>();
  cmd.stdout_writer = check;
  ASSERT_TRUE(process::Run(cmd));
  EXPECT_EQ(check->count, kSize);
  EXPECT_EQ(check->wrong, 0u);

  // A child that never reads its input is no failure.
  Command ignores = MakeCommand("true");
  // The child exits with most of the input unwritten. The feeder then gets EPIPE, or is woken
  // through stop_feeding, and neither counts as an error.
  ignores.stdin_reader = std::make_shared<PatternReader>(kSize);
  EXPECT_TRUE(process::Run(ignores));

  // Without a reader, the child reads nothing.
  Command empty = MakeCommand("wc", {"-c"});
  auto count = Capture();
  empty.stdout_writer = count;
  ASSERT_TRUE(process::Run(empty));
  EXPECT_EQ(count->Text(), "0\n");
}

TEST(ProcessTest, AFailingWriterIsReportedWithoutStoppingTheChild) {
  // The shell prints "done" only after head has ended, and head would block for good if its pipe
  // were no longer read once the writer had failed.
  Command cmd = Sh("head -c 10000000 /dev/zero; echo done >&2");
  cmd.stdout_writer = std::make_shared<FailingWriter>();
  auto err = Capture();
  cmd.stderr_writer = err;
  Status st = process::Run(cmd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "disk full");
  EXPECT_EQ(err->Text(), "done\n");
}

// The grandchild leaves the child's process group, so the kill at the
// deadline misses it and it keeps both pipes open. It prints its pid so the
// test can end it.
constexpr const char* kEscapingGrandchild = "setsid sleep 60 & echo $!";

void KillPrinted(const std::string& out) {
  // atoi gives 0 for text without a number, and kill with 0 would signal the test's own process
  // group; hence the check before the kill.
  int pid = std::atoi(out.c_str());
  ASSERT_GT(pid, 1) << out;
  ::kill(pid, SIGKILL);
}

TEST(ProcessTest, DeadlineKillsAndReturnsWhileAGrandchildHoldsThePipes) {
  // The second sleep keeps the shell itself alive past the deadline, so that it ends by the kill
  // and not by a normal exit.
  Command cmd = Sh(std::string(kEscapingGrandchild) + "; sleep 60");
  cmd.timeout = std::chrono::milliseconds(300);
  auto out = Capture();
  cmd.stdout_writer = out;
  cmd.stderr_writer = Capture();
  auto start = std::chrono::steady_clock::now();
  Status st = process::Run(cmd);
  auto took = std::chrono::steady_clock::now() - start;
  // Done before the checks, so that the grandchild is ended even when one of them fails.
  KillPrinted(out->Text());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "signal: killed");
  ASSERT_NE(st.error().As<ExitInfo>(), nullptr);
  EXPECT_EQ(st.error().As<ExitInfo>()->code, -1);
  // Loose enough for a slow machine, yet well below the 60 seconds for which the grandchild holds
  // the pipes.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(ProcessTest, ADeadlineThatHasPassedEndsEvenAQuickCommandAsKilled) {
  test::support::TempDir dir;
  for (auto timeout : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1)}) {
    // The file would be the trace of a command that ran. Zero and negative timeouts both take the
    // branch of Start that spawns nothing.
    Command cmd = Sh("touch " + dir.path() + "/ran");
    cmd.timeout = timeout;
    Status st = process::Run(cmd);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "signal: killed");
    ASSERT_NE(st.error().As<ExitInfo>(), nullptr);
    EXPECT_EQ(st.error().As<ExitInfo>()->code, -1);
    EXPECT_NE(::access((dir.path() + "/ran").c_str(), F_OK), 0) << "it was started";
  }
}

TEST(ProcessTest, AfterANormalExitAGrandchildGetsAShortGrace) {
  clock::FakeClock fake;
  // Set before the runner thread starts, because the supervisor fetches its clock once, at its
  // beginning.
  clock::ScopedClock scoped(fake);
  Command cmd = Sh(std::string(kEscapingGrandchild) + "; echo bye >&2");
  auto out = Capture();
  auto err = Capture();
  cmd.stdout_writer = out;
  cmd.stderr_writer = err;
  std::atomic<bool> done{false};
  Status st;
  std::thread runner([&] {
    st = process::Run(cmd);
    done = true;
  });
  // The grace runs on the program's clock; this one moves as fast as the
  // loop turns.
  while (!done) {
    // The grace is two seconds, so twenty of these steps use it up. The supervisor's poll sleeps
    // in real time, but for at most 100 ms before it looks at the clock again.
    fake.Advance(std::chrono::milliseconds(100));
    std::this_thread::yield();
  }
  runner.join();
  KillPrinted(out->Text());
  EXPECT_TRUE(st) << st.error().Text();
  EXPECT_EQ(err->Text(), "bye\n");
}

TEST(ProcessTest, ChildSeesOnlyItsThreeStreams) {
  // Without close-on-exec a plain exec would hand this descriptor on. Being 100 or more, it cannot
  // be mistaken for the one ls opens itself.
  int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 100);  // no close-on-exec
  ASSERT_GE(leaked, 100);
  Command cmd = MakeCommand("ls", {"/proc/self/fd"});
  auto out = Capture();
  cmd.stdout_writer = out;
  Status st = process::Run(cmd);
  ::close(leaked);
  ASSERT_TRUE(st);
  std::istringstream lines(out->Text());
  std::vector<int> fds;
  for (std::string line; std::getline(lines, line);) fds.push_back(std::stoi(line));
  // 0, 1 and 2, and the one that ls opened to read the directory.
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3}));
}

// Makes close_range fail with `err` for this thread and what it starts, as
// an older kernel (ENOSYS) or a container's seccomp profile (EPERM) does.
bool RefuseCloseRange(int err) {
  // Loads the system call number and compares it: on a match the next instruction returns the
  // error, otherwise one instruction is skipped and the call is allowed. The error number travels
  // in the low 16 bits of the return value, hence the mask.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs an unprivileged process may not install a filter. The last call proves
  // that the filter works and gives the wanted error.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0 &&
         ::syscall(SYS_close_range, 1000, 1000, 0) == -1 && errno == err;
}

// In a process of its own (the filter cannot be taken back): a child started
// where close_range is refused still gets only its three streams, also a
// descriptor far above the limit in force (one opened before the limit was
// lowered). Exits 0, or 1 with what went wrong on standard error.
[[noreturn]] void StartWithCloseRangeRefused(int err) {
  auto fail = [](const std::string& why) {
    (void)std::fprintf(stderr, "%s\n", why.c_str());
    // Ends the process at once, without exit handlers or static destructors; stderr is unbuffered,
    // so the message is already out.
    std::_Exit(1);
  };
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) fail("getrlimit");
  // The soft limit bounds only the numbers of new descriptors. It is raised so that 19000 can be
  // made, and lowered to 64 below while 19000 and the one from 100 up stay open; closing only up
  // to the limit would miss both.
  rlimit high{19010, lim.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &high) != 0) fail("setrlimit up");
  if (::dup2(STDERR_FILENO, 19000) != 19000) fail("dup2 19000");
  if (::fcntl(STDERR_FILENO, F_DUPFD, 100) < 0) fail("dup 100");  // neither close-on-exec
  rlimit low{64, lim.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) fail("setrlimit down");
  if (!RefuseCloseRange(err)) fail("the seccomp filter did not take");
  Command cmd = MakeCommand("ls", {"/proc/self/fd"});
  auto out = std::make_shared<io::StringWriter>();
  cmd.stdout_writer = out;
  if (Status st = process::Run(cmd); !st) fail(st.error().Text());
  // 0, 1 and 2, and the one that ls opened to read the directory.
  if (out->Text() != "0\n1\n2\n3\n") fail("open in the child: " + out->Text());
  std::_Exit(0);
}

TEST(ProcessTest, WithoutCloseRangeTheChildStillSeesOnlyItsThreeStreams) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 19010) GTEST_SKIP() << "needs a hard descriptor limit above 19010";
  // This style runs the test binary afresh for the statement instead of going on in a bare fork of
  // a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int err : {ENOSYS, EPERM}) {
    SCOPED_TRACE(err);
    EXPECT_EXIT(StartWithCloseRangeRefused(err), ::testing::ExitedWithCode(0), "");
  }
}

TEST(ProcessTest, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // An ignored signal and a blocked mask both survive exec, so without a reset in between the
  // child would show them.
  struct sigaction ignore = {}, old_pipe = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

  Command cmd = MakeCommand("cat", {"/proc/self/status"});
  auto out = Capture();
  cmd.stdout_writer = out;
  Status st = process::Run(cmd);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(st);
  EXPECT_THAT(out->Text(), HasSubstr("\nSigBlk:\t0000000000000000\n"));
  EXPECT_THAT(out->Text(), HasSubstr("\nSigIgn:\t0000000000000000\n"));
}

TEST(ProcessTest, ARaisedDescriptorLimitIsNotPassedOnToChildren) {
  rlimit start{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  // The hard limit must lie clearly above the 256 set below, or raising the soft limit would
  // change nothing that could be seen.
  ASSERT_GT(start.rlim_max, rlim_t{300}) << "the test needs a hard limit above 300";
  rlimit low{256, start.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ASSERT_TRUE(RaiseDescriptorLimit());
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, start.rlim_max);

  auto out = Capture();
  Command cmd = Sh("ulimit -Sn; ulimit -Hn");
  cmd.stdout_writer = out;
  ASSERT_TRUE(process::Run(cmd));
  // The child gets back the soft limit from before the raise, 256, while the hard limit is the
  // same throughout.
  EXPECT_EQ(out->Text(), fmt::format("256\n{}\n", start.rlim_max));
}

TEST(ProcessTest, EveryChildIsReaped) {
  // This process has no children to begin with.
  ASSERT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means no child at all. A running child would give 0, and an unreaped one its pid; the
  // same pair of checks at the end therefore finds both kinds of leftover.
  ASSERT_EQ(errno, ECHILD);
  EXPECT_TRUE(process::Run(MakeCommand("true")));
  EXPECT_FALSE(process::Run(Sh("exit 7")));
  EXPECT_FALSE(process::Run(MakeCommand("/nonexistent/program")));
  Command slow = MakeCommand("sleep", {"60"});
  slow.timeout = std::chrono::milliseconds(50);
  EXPECT_FALSE(process::Run(slow));
  {
    // Started and dropped without Wait: the destructor reaps it.
    auto child = Start(MakeCommand("true"));
    ASSERT_TRUE(child);
  }
  auto waited = Start(Sh("exit 1"));
  ASSERT_TRUE(waited);
  EXPECT_FALSE(waited->Wait());
  // A second Wait does not repeat "exit status 1"; the outcome is handed out once.
  Status again = waited->Wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "exec: Wait was already called");

  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, ThreadsRunCommandsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 15;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRuns; ++i) {
        // Unique to each run, as kRuns is below 1000: thread 7 in its run 14 prints 7014. Output
        // that strayed into another run's pipe would not match.
        std::string word = std::to_string(t * 1000 + i);
        // The first argument after the script becomes $0, so the word reaches echo without being
        // pasted into the script.
        Command cmd = MakeCommand("sh", {"-c", "echo $0; echo $0 >&2", word});
        auto out = Capture();
        auto err = Capture();
        cmd.stdout_writer = out;
        cmd.stderr_writer = err;
        if (!process::Run(cmd) || out->Text() != word + "\n" || err->Text() != word + "\n") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace platform::process
