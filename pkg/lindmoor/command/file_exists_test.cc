#include "pkg/lindmoor/command/file_exists.h"

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/lindmoor/assets/file_asset.h"
#include "pkg/lindmoor/assets/memory_asset.h"

namespace lindmoor::command {
namespace {

using assets::ModTime;
using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

ModTime At(int64_t unix_seconds, int64_t nanos = 0) {
  return ModTime(
      std::chrono::duration_cast<ModTime::duration>(seconds(unix_seconds) + nanoseconds(nanos)));
}

TEST(ParseStatTimeTest, ReadsWhatStatPrints) {
  struct Case {
    const char* text;
    ModTime want;
  } cases[] = {
      {"2024-03-09 17:05:31.123456789 +0000", At(1710003931, 123456789)},
      {"2024-03-09 18:05:31.123456789 +0100", At(1710003931, 123456789)},
      {"2024-03-09 12:35:31.5 -0430", At(1710003931, 500000000)},
      {"2024-03-09 17:05:31 +0000", At(1710003931)},
      {"1970-01-01 00:00:00.000000000 +0000", At(0)},
      {"2024-02-29 00:00:00 +0000", At(1709164800)},
  };
  for (const auto& c : cases) {
    auto t = ParseStatTime(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
    EXPECT_EQ(*t, c.want) << c.text;
  }
  for (const char* bad :
       {"", "2024-03-09", "2024-03-09 17:05:31", "2024-03-09 17:05:31.+0000",
        "2024-03-09 17:05:31.1234567890 +0000", "2024-13-09 17:05:31 +0000",
        "2023-02-29 00:00:00 +0000", "2024-03-09 24:00:00 +0000", "2024-03-09 17:05:31 0000",
        "2024-03-09 17:05:31 +0000 x", "24-03-09 17:05:31 +0000"}) {
    EXPECT_FALSE(ParseStatTime(bad)) << bad;
  }
}

// Answers "stat" with a canned result and counts the commands.
class FakeRunner : public CmdRunner {
 public:
  platform::Outcome<RunResult> RunCmd(platform::process::Command cmd) override {
    ++runs;
    last = cmd.args;
    RunResult rr = result;
    rr.Args = cmd.args;
    return {rr, error};
  }
  RunResult result;
  std::optional<platform::Error> error;
  int runs = 0;
  std::vector<std::string> last;
};

// An asset with a fixed length and time.
class FixedAsset : public assets::MemoryAsset {
 public:
  FixedAsset(int64_t length, std::optional<ModTime> mod)
      : MemoryAsset(assets::NewMemoryAsset(std::string(length, 'x'), "/d", "n", "0644")),
        mod_(mod) {
    SourcePath = "/src/n";
  }
  platform::Result<std::optional<ModTime>> GetModTime() override { return mod_; }

 private:
  std::optional<ModTime> mod_;
};

TEST(FileExistsTest, MemoryAssetsAndAssetsWithoutATimeRunNothing) {
  FakeRunner runner;
  auto memory = assets::NewMemoryAsset("data", "/etc", "x", "0644");
  auto r = fileExists(runner, memory, "/etc/x");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  FixedAsset timeless(4, std::nullopt);
  r = fileExists(runner, timeless, "/etc/x");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(runner.runs, 0);
}

TEST(FileExistsTest, JudgesByWhatStatSays) {
  const ModTime when = At(1710003931, 123456789);
  struct Case {
    const char* name;
    std::string stdout_text;
    int exit_code;
    std::optional<std::string> error;
    std::optional<bool> want;  // absent: an error
    std::string want_error;
  } cases[] = {
      {"same", "4 2024-03-09 17:05:31.123456789 +0000\n", 0, {}, true, ""},
      {"same instant, other zone", "4 2024-03-09 18:05:31.123456789 +0100\n", 0, {}, true, ""},
      {"other time", "4 2024-03-09 17:05:32.123456789 +0000\n", 0, {}, false, ""},
      {"other size",
       "5 2024-03-09 17:05:31.123456789 +0000\n",
       0,
       {},
       std::nullopt,
       "source file and destination file are different sizes"},
      {"no blank", "4\n", 0, {}, std::nullopt, ""},
      {"bad size",
       "four 2024-03-09 17:05:31 +0000",
       0,
       {},
       std::nullopt,
       "parsing size \"four\": invalid syntax"},
      {"absent by code", "", 1, "stat failed", false, ""},
      {"absent by text", "", 0, "Process exited with status 1", false, ""},
      {"other failure", "", 255, "connection lost", std::nullopt, "connection lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    runner.result.Stdout = c.stdout_text;
    runner.result.ExitCode = c.exit_code;
    if (c.error) runner.error = platform::Error(*c.error);
    FixedAsset asset(4, when);
    auto r = fileExists(runner, asset, "/etc/x");
    EXPECT_EQ(runner.last, (std::vector<std::string>{"stat", "-c", "%s %y", "/etc/x"}));
    if (c.want) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      if (!c.want_error.empty()) {
        EXPECT_EQ(r.error().Text(), c.want_error);
      }
    }
  }
}

TEST(FileExistsTest, AgreesWithTheRealStat) {
  std::string dir = ::testing::TempDir() + "exists" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::string path = dir + "/f";
  std::ofstream(path) << "content";
  auto runner = NewExecRunner(false);
  auto asset = assets::NewFileAsset(path, "/etc", "f", "0644");
  ASSERT_TRUE(asset);
  auto same = fileExists(*runner, *asset, path);
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_TRUE(*same);

  std::string other = dir + "/g";
  std::ofstream(other) << "content";
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  auto older = fileExists(*runner, *asset, other);
  ASSERT_TRUE(older) << older.error().Text();
  EXPECT_FALSE(*older);

  auto missing = fileExists(*runner, *asset, dir + "/absent");
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_FALSE(*missing);
  ::unlink(path.c_str());
  ::unlink(other.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace lindmoor::command
