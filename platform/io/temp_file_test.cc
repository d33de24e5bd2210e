/*
 * Exercises TempFile on the real file system, in a new directory for each test that is removed
 * afterwards. Listing that directory is the main check: a temporary file left behind, or removed
 * too early, changes the list of names. The tests follow a file through commit, drop, discard,
 * move and failed rename, and compare error texts exactly where callers are to add their own
 * context.
 */
#include "platform/io/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::io {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "tempfileXXXXXX";
    // mkdtemp writes the final name over the X's in place, so tmpl must be writable and is read
    // only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory iteration has no defined order; sorting lets the lists be compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t ModeOf(const std::string& path) {
    // lstat does not follow a symbolic link, so the mode is that of the name itself.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Keeps the permission, set-id and sticky bits and drops the file type.
    return st.st_mode & 07777;
  }

  std::string dir_;
};

TEST_F(TempFileTest, CommitReplacesTheTargetWholeWithTheModeGivenAtCreation) {
  const std::string target = dir_ + "/target";
  // A narrow umask must not narrow the file, nor a wide one widen it.
  mode_t old_umask = ::umask(077);
  struct Case {
    mode_t mode;
    CommitOptions options;
  } cases[] = {{0600, {}}, {0644, {.sync_data = true}}, {0755, {true, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::ofstream(target) << "old text";
    // Opened before the commit, so that it holds the old file itself and not just its name.
    Fd old_reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(old_reader);

    auto tmp = TempFile::Create(target + ".", c.mode);
    ASSERT_TRUE(tmp) << tmp.error().Text();
    const std::string path = tmp->Path();
    ASSERT_GT(path.size(), target.size() + 1);
    EXPECT_EQ(path.substr(0, target.size() + 1), target + ".");
    EXPECT_EQ(path.find_first_not_of("0123456789", target.size() + 1), std::string::npos) << path;
    EXPECT_EQ(ModeOf(path), c.mode);  // before a byte is in it
    ASSERT_TRUE(WriteAll(tmp->Get(), "new text"));
    // Bytes written so far are in the temporary file only; the target changes at the rename.
    EXPECT_EQ(Read(target), "old text");

    ASSERT_TRUE(tmp->Commit(target, c.options));
    EXPECT_EQ(tmp->Path(), "");
    EXPECT_EQ(tmp->Get(), -1);
    EXPECT_EQ(Read(target), "new text");
    EXPECT_EQ(ModeOf(target), c.mode);
    EXPECT_EQ(Names(), std::vector<std::string>{"target"});
    // Whoever had the old file open keeps reading the old text only.
    char buf[32];
    ssize_t n = ::read(old_reader.Get(), buf, sizeof buf);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "old text");
  }
  ::umask(old_umask);
}

TEST_F(TempFileTest, AFileNotCommittedIsRemovedOnEveryWayOut) {
  const std::string prefix = dir_ + "/f.";
  {  // dropped
    auto tmp = TempFile::Create(prefix, 0600);
    ASSERT_TRUE(tmp) << tmp.error().Text();
    EXPECT_EQ(Names().size(), 1u);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{});

  {  // discarded now, and again
    auto tmp = TempFile::Create(prefix, 0600);
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(tmp->Discard());
    EXPECT_EQ(Names(), std::vector<std::string>{});
    // The second call finds no name left and succeeds without touching the directory.
    EXPECT_TRUE(tmp->Discard());
    // With the name gone Commit fails at its first check, so no target appears.
    auto again = tmp->Commit(dir_ + "/target");
    EXPECT_FALSE(again);
    EXPECT_EQ(Names(), std::vector<std::string>{});
  }

  {  // moved: only the last owner removes it, once
    auto tmp = TempFile::Create(prefix, 0600);
    ASSERT_TRUE(tmp);
    std::string path = tmp->Path();
    TempFile moved(std::move(*tmp));
    EXPECT_EQ(moved.Path(), path);
    auto other = TempFile::Create(prefix, 0600);
    ASSERT_TRUE(other);
    TempFile assigned = std::move(*other);
    // The assignment discards the file held so far before it takes over the first one, so one name
    // is left. The three moved-from objects have empty paths and remove nothing at the end of the
    // scope.
    assigned = std::move(moved);  // the other file goes now
    EXPECT_EQ(Names(), std::vector<std::string>{fs::path(path).filename()});
  }
  EXPECT_EQ(Names(), std::vector<std::string>{});

  // A rename that fails (over a directory that is not empty) leaves the
  // target as it was and the file still owned.
  fs::create_directory(dir_ + "/target");
  std::ofstream(dir_ + "/target/kept") << "kept";
  {
    auto tmp = TempFile::Create(prefix, 0600);
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(WriteAll(tmp->Get(), "lost"));
    std::string path = tmp->Path();
    // Both flush options are on, yet the error must name the rename: the data flush and the close
    // come before it and succeed, and the directory flush is not reached.
    auto st = tmp->Commit(dir_ + "/target", {true, true});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text().rfind("rename " + path + ": ", 0), 0u) << st.error().Text();
    // The name is kept after the failure, which is what lets the destructor remove the file at the
    // end of this scope.
    EXPECT_EQ(tmp->Path(), path);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
  EXPECT_EQ(Read(dir_ + "/target/kept"), "kept");
}

TEST_F(TempFileTest, ErrorsOfCreateAndDiscardAreTheSystemsTextAlone) {
  // The missing directory gives ENOENT, which is not a name clash, so Create returns after one
  // attempt.
  auto missing = TempFile::Create(dir_ + "/absent/f.", 0600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), ErrnoText(ENOENT));

  // A name that another process took over as a directory cannot be unlinked.
  auto tmp = TempFile::Create(dir_ + "/f.", 0600);
  ASSERT_TRUE(tmp);
  ASSERT_EQ(::unlink(tmp->Path().c_str()), 0);
  ASSERT_EQ(::mkdir(tmp->Path().c_str(), 0700), 0);
  // unlink refuses a directory with EISDIR on Linux. The path is given up all the same, so the
  // directory stays until TearDown removes it.
  auto st = tmp->Discard();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), ErrnoText(EISDIR));
}

}  // namespace
}  // namespace platform::io
