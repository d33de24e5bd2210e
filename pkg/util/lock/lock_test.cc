#include "pkg/util/lock/lock.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test/support/temp_dir.h"

namespace util::lock {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::support::TempDir;

// A name no other test run uses at the same time, for a path in `dir`.
Spec TestSpec(platform::clock::Clock* clock, const std::string& dir, const std::string& what) {
  Spec s = PathMutexSpec(dir + "/" + what + std::to_string(getpid()));
  s.clock = clock;
  s.timeout = seconds(3);
  return s;
}

TEST(PathMutexSpec, NamesAreFortyCharactersAndFollowThePath) {
  // SHA-1 of "abc" is a9993e36...9cd0d89d: "lm" and its first 38 digits.
  EXPECT_EQ(PathMutexSpec("abc").name, "lma9993e364706816aba3e25717850c26c9cd0d8");
  std::set<std::string> names;
  for (const char* path : {"/home/a/.lindmoor/cache/linux/amd64/v1.30.0/kubeadm.lock",
                           "/home/a/.lindmoor/cache/linux/amd64/v1.30.0/kubelet.lock", ""}) {
    Spec s = PathMutexSpec(path);
    EXPECT_EQ(s.name.size(), 40u);
    EXPECT_EQ(s.name.rfind("lm", 0), 0u);
    EXPECT_EQ(PathMutexSpec(path).name, s.name);
    names.insert(s.name);
  }
  EXPECT_EQ(names.size(), 3u);
  Spec s = PathMutexSpec("abc");
  EXPECT_EQ(fmt::format("{}", s),
            "{Name:lma9993e364706816aba3e25717850c26c9cd0d8 Clock:process Delay:500ms "
            "Timeout:1m0s}");
}

TEST(Acquire, ExcludesAnotherThreadUntilReleasedAndTimesOutOnTheClock) {
  platform::clock::FakeClock clock;
  TempDir dir;
  Spec spec = TestSpec(&clock, dir.path(), "threads");
  auto first = Acquire(spec);
  ASSERT_TRUE(first) << first.error().Text();
  platform::Result<Releaser> second = platform::Error("not run");
  std::thread other([&] { second = Acquire(spec); });
  other.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "timeout acquiring mutex");
  // It polled at the delay until the time-out, without sleeping for real.
  EXPECT_EQ(clock.Slept(), seconds(3));

  first->Release();
  EXPECT_FALSE(first->Held());
  std::thread again([&] { second = Acquire(spec); });
  again.join();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_TRUE(second->Held());
}

TEST(Acquire, ExcludesAnotherProcessAndIsFreeOnceItIsKilled) {
  platform::clock::FakeClock clock;
  TempDir dir;
  Spec spec = TestSpec(&clock, dir.path(), "process");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = Acquire(spec);
    char c = held ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');

  auto blocked = Acquire(spec);
  EXPECT_FALSE(blocked);

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  platform::clock::Duration before = clock.Slept();
  auto free = Acquire(spec);
  ASSERT_TRUE(free) << free.error().Text();
  EXPECT_EQ(clock.Slept(), before);  // at the first try
}

TEST(Acquire, TheLockLivesBesideWhatItGuardsWhereOnlyItsOwnerCreatesFiles) {
  platform::clock::FakeClock clock;
  TempDir shared, own;
  // What a stranger can plant in a directory that every user may write.
  const char* saved = std::getenv("TMPDIR");
  std::string saved_tmpdir = saved != nullptr ? saved : "";
  ASSERT_EQ(setenv("TMPDIR", shared.path().c_str(), 1), 0);
  Spec spec = TestSpec(&clock, own.path() + "/v1.30.0", "kubeadm.lock");
  ASSERT_EQ(mkdir((shared.path() + "/" + spec.name + ".lock").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((shared.path() + "/" + spec.name).c_str(), 0700), 0);
  auto held = Acquire(spec);
  if (saved != nullptr) {
    setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_EQ(clock.Slept(), platform::clock::Duration::zero());
  // The guarded path's directory was made for it, and another process of
  // this user that guards the same path finds the same lock there.
  EXPECT_TRUE(std::filesystem::is_directory(own.path() + "/v1.30.0"));
  Spec again = TestSpec(&clock, own.path() + "/v1.30.0", "kubeadm.lock");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(Acquire(again) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a second process took the held lock";

  // A directory that others may write is no place for it.
  for (mode_t mode : {0777, 01777, 0775}) {
    ASSERT_EQ(chmod(own.path().c_str(), mode), 0);
    Spec open = TestSpec(&clock, own.path(), "other");
    auto refused = Acquire(open);
    ASSERT_FALSE(refused) << std::oct << mode;
    EXPECT_EQ(refused.error().Text(),
              "lock directory " + own.path() + " may be written by other users");
  }
}

TEST(Acquire, RefusesANameThatIsNotAPlainFileName) {
  for (const char* name : {"", "..", "a/b", "../../etc/x"}) {
    Spec s = PathMutexSpec("x");
    s.name = name;
    EXPECT_FALSE(Acquire(s)) << name;
  }
}

}  // namespace
}  // namespace util::lock
