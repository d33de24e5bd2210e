#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/lindmoor/assets/file_asset.h"
#include "pkg/lindmoor/assets/memory_asset.h"
#include "pkg/lindmoor/assets/permissions.h"
#include "pkg/lindmoor/assets/target_path.h"
#include "platform/log/log.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"

namespace lindmoor::assets {
namespace {

using test::support::ReadFile;
using test::support::TempDir;

std::string ReadAll(CopyableFile& f) {
  std::string out;
  std::array<char, 5> buf;  // small, so that reads take several turns
  while (true) {
    auto n = f.Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST(TargetPathTest, JoinsCleanly) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {"/etc/docker", "daemon.json", "/etc/docker/daemon.json"},
      {"/etc/docker/", "daemon.json", "/etc/docker/daemon.json"},
      {"/etc//docker/./", "daemon.json", "/etc/docker/daemon.json"},
      {"/", "x", "/x"},
      {"", "x", "x"},
      {"/var/lib/", "", "/var/lib"},
      {"/a/b/..", "c", "/a/c"},
  };
  for (const auto& c : cases) {
    auto asset = NewMemoryAsset("x", c.dir, c.name, "0644");
    EXPECT_EQ(asset.GetTargetPath(), c.want) << c.dir << " + " << c.name;
  }
  EXPECT_EQ(CleanPath("/../x"), "/x");
  EXPECT_EQ(CleanPath("../x/.."), "..");
  EXPECT_EQ(CleanPath(""), ".");
}

TEST(MemoryAssetTest, TargetPathSplitsIntoDirectoryAndName) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  } cases[] = {
      {"/etc/init.d/kubelet", "/etc/init.d", "kubelet"},
      {"/kubelet", "/", "kubelet"},
      {"kubelet", ".", "kubelet"},
  };
  for (const auto& c : cases) {
    auto a = NewMemoryAssetTarget("body", c.path, "0755");
    EXPECT_EQ(a.GetTargetDir(), c.dir);
    EXPECT_EQ(a.GetTargetName(), c.name);
    EXPECT_EQ(a.GetSourcePath(), "memory");
    EXPECT_EQ(a.GetPermissions(), "0755");
  }
}

TEST(MemoryAssetTest, WriteReplacesAndSetLengthChangesOnlyTheLength) {
  auto a = NewMemoryAsset("original", "/etc", "x.conf", "0644");
  EXPECT_EQ(a.GetLength(), 8);
  auto mod = a.GetModTime();
  ASSERT_TRUE(mod);
  EXPECT_FALSE(mod->has_value());

  ASSERT_EQ(*a.Write("first write"), 11u);
  ASSERT_EQ(*a.Write("second"), 6u);
  EXPECT_EQ(a.GetLength(), 6);
  EXPECT_EQ(ReadAll(a), "second");

  a.SetLength(100);
  EXPECT_EQ(a.GetLength(), 100);
  ASSERT_EQ(*a.Seek(0, Whence::kStart), 0);
  EXPECT_EQ(ReadAll(a), "second");
}

TEST(MemoryAssetTest, SeekMovesWithinTheBytes) {
  auto a = NewMemoryAsset("0123456789", "/d", "n", "0644");
  EXPECT_EQ(*a.Seek(-3, Whence::kEnd), 7);
  EXPECT_EQ(ReadAll(a), "789");
  EXPECT_EQ(*a.Seek(2, Whence::kStart), 2);
  EXPECT_EQ(*a.Seek(3, Whence::kCurrent), 5);
  EXPECT_EQ(ReadAll(a), "56789");
  EXPECT_FALSE(a.Seek(-1, Whence::kStart));
  EXPECT_EQ(*a.Seek(20, Whence::kStart), 20);
  EXPECT_EQ(ReadAll(a), "");
}

TEST(FileAssetTest, ReadsTheSizeItWasMadeWithWhileLengthFollowsTheFile) {
  TempDir dir;
  std::string src = dir.Write("grow.txt", "12345");
  auto a = NewFileAsset(src, "/etc", "grow.txt", "0644");
  ASSERT_TRUE(a) << a.error().Text();
  std::ofstream(src, std::ios::app) << "6789";
  EXPECT_EQ(a->GetLength(), 9);
  EXPECT_EQ(ReadAll(*a), "12345");
  EXPECT_EQ(*a->Seek(-2, Whence::kEnd), 3);
  EXPECT_EQ(ReadAll(*a), "45");

  struct stat st;
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  auto mod = a->GetModTime();
  ASSERT_TRUE(mod && mod->has_value());
  EXPECT_EQ(mod->value_or(ModTime()).time_since_epoch(),
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));

  ASSERT_TRUE(a->Close());
  auto after = a->Read(std::span<char>());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Text(),
            "Error attempting FileAsset.Read, FileAsset.reader uninitialized");
}

TEST(FileAssetTest, SourceThatCannotBeOpened) {
  auto capture = platform::log::CaptureDiagnostic();
  TempDir dir;
  auto missing = NewFileAsset(dir.path() + "/absent", "/etc", "x", "0644");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "stat: stat " + dir.path() + "/absent: no such file or directory");

  std::string empty = dir.Write("empty", "");
  auto a = NewFileAsset(empty, "/etc", "x", "0644");
  ASSERT_TRUE(a);
  EXPECT_EQ(capture.sink().Texts().back(), "NewFileAsset: " + empty + " is an empty file!");

  // Length and time of a source that went away are logged, not failed.
  ASSERT_EQ(::unlink(empty.c_str()), 0);
  EXPECT_EQ(a->GetLength(), 0);
  EXPECT_FALSE(a->GetModTime());
  EXPECT_EQ(capture.sink().Texts().back(),
            "stat(\"" + empty + "\") failed: stat " + empty + ": no such file or directory");
}

TEST(FileAssetTest, FirstWriteCreatesTheSourceWithTheAssetsPermissions) {
  TempDir dir;
  std::string src = dir.Write("fetched", "old content that is long");
  auto a = NewFileAsset(src, "/etc", "fetched", "0640");
  ASSERT_TRUE(a);
  ASSERT_EQ(::unlink(src.c_str()), 0);
  ASSERT_TRUE(a->Write("new "));
  ASSERT_TRUE(a->Write("bytes"));
  ASSERT_TRUE(a->Close());
  struct stat st;
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(src), "new bytes");
}

TEST(FileAssetTest, TheCreatedSourceHasExactlyItsPermissionsWhateverTheUmask) {
  struct Case {
    mode_t umask;
    const char* perms;
    mode_t want;
  } cases[] = {{077, "0640", 0640}, {0777, "0755", 0755}, {0, "0600", 0600}, {022, "4711", 04711}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perms);
    TempDir dir;
    std::string src = dir.Write("fetched", "old");
    auto a = NewFileAsset(src, "/etc", "fetched", c.perms);
    ASSERT_TRUE(a);
    ASSERT_EQ(::unlink(src.c_str()), 0);
    mode_t saved = ::umask(c.umask);
    auto w = a->Write("new");
    ::umask(saved);
    ASSERT_TRUE(w) << w.error().Text();
    ASSERT_TRUE(a->Close());
    struct stat st;
    ASSERT_EQ(::stat(src.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
  }
}

TEST(FileAssetTest, ASourceThatIsADanglingLinkIsMadeWhereTheLinkPoints) {
  TempDir dir;
  struct Case {
    std::vector<std::pair<std::string, std::string>> links;  // name, where it points
    std::string made;  // the file the write makes; empty: the write fails
  } cases[] = {
      {{{"src", "target"}}, "target"},
      {{{"src", "sub/../target"}}, "target"},
      {{{"src", "hop"}, {"hop", dir.path() + "/target"}}, "target"},
      {{{"src", "missing-dir/target"}}, ""},
      {{{"src", "src"}}, ""},
      {{{"src", "hop"}, {"hop", "src"}}, ""},
  };
  ::mkdir((dir.path() + "/sub").c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links.front().second);
    for (const char* name : {"src", "hop", "target"}) ::unlink((dir.path() + "/" + name).c_str());
    std::string src = dir.Write("src", "old");
    auto a = NewFileAsset(src, "/etc", "fetched", "0640");
    ASSERT_TRUE(a);
    ::unlink(src.c_str());
    for (const auto& [name, to] : c.links) {
      ASSERT_EQ(::symlink(to.c_str(), (dir.path() + "/" + name).c_str()), 0);
    }
    auto w = a->Write("fetched bytes");
    ASSERT_TRUE(a->Close());
    if (c.made.empty()) {
      EXPECT_FALSE(w);
      continue;
    }
    ASSERT_TRUE(w) << w.error().Text();
    std::string made = dir.path() + "/" + c.made;
    EXPECT_EQ(ReadFile(made), "fetched bytes");
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::lstat(src.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  }
}

TEST(FileAssetTest, WriteWithBadPermissionsWritesNothing) {
  TempDir dir;
  for (const char* perms : {"99", "10000", "", "rw-r--r--"}) {
    SCOPED_TRACE(perms);
    std::string src = dir.Write("target", "keep");
    auto a = NewFileAsset(src, "/etc", "target", perms);
    ASSERT_TRUE(a);
    ASSERT_EQ(::unlink(src.c_str()), 0);
    EXPECT_FALSE(a->Write("lost"));
    EXPECT_NE(::access(src.c_str(), F_OK), 0);
  }
}

TEST(PermissionsTest, OctalUpTo07777) {
  struct Case {
    const char* text;
    int want;  // -1: refused
    const char* error;
  } cases[] = {
      {"0644", 0644, ""},
      {"0", 0, ""},
      {"7777", 07777, ""},
      {"04755", 04755, ""},
      {"10000", -1, "permissions 10000 are above 07777"},
      {"99", -1, "parsing \"99\": invalid syntax"},
      {"", -1, "parsing \"\": invalid syntax"},
      {"-644", -1, "parsing \"-644\": invalid syntax"},
      {"0o644", -1, "parsing \"0o644\": invalid syntax"},
      {"77777777777777", -1, "parsing \"77777777777777\": value out of range"},
  };
  for (const auto& c : cases) {
    auto p = ParsePermissions(c.text);
    if (c.want >= 0) {
      ASSERT_TRUE(p) << c.text;
      EXPECT_EQ(*p, static_cast<mode_t>(c.want));
    } else {
      ASSERT_FALSE(p) << c.text;
      EXPECT_EQ(p.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace lindmoor::assets
