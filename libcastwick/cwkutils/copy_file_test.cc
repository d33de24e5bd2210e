#include "libcastwick/cwkutils/copy_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test/support/read_file.h"
#include "test/support/temp_dir.h"

namespace castwick::cwkutils {
namespace {

namespace fs = std::filesystem;
using test::support::ReadFile;

class CopyFileTest : public ::testing::Test {
 protected:
  std::string P(const char* n) { return (dir_ / n).string(); }
  test::support::TempDir dir_;
};

TEST_F(CopyFileTest, BytesAndPermissions) {
  std::ofstream(P("src")) << "short";
  fs::permissions(P("src"), fs::perms(0640));
  std::ofstream(P("dst")) << "a much longer old content";
  fs::permissions(P("dst"), fs::perms(0666));
  ASSERT_TRUE(CopyFile(P("src"), P("dst")));
  EXPECT_EQ(ReadFile(P("dst")), "short");
  EXPECT_EQ(fs::status(P("dst")).permissions(), fs::perms(0640));

  // A new destination of a private source is private from the start.
  fs::permissions(P("src"), fs::perms(0600));
  ASSERT_TRUE(CopyFile(P("src"), P("new")));
  EXPECT_EQ(fs::status(P("new")).permissions(), fs::perms(0600));
}

TEST_F(CopyFileTest, OntoItselfChangesNothing) {
  std::ofstream(P("iso")) << "image bytes";
  fs::create_symlink(P("iso"), P("link"));
  ASSERT_TRUE(CopyFile(P("iso"), P("iso")));
  ASSERT_TRUE(CopyFile(P("iso"), P("link")));
  EXPECT_EQ(ReadFile(P("iso")), "image bytes");
}

TEST_F(CopyFileTest, Failures) {
  EXPECT_FALSE(CopyFile(P("absent"), P("dst")));
  EXPECT_FALSE(fs::exists(P("dst")));
  std::ofstream(P("src")) << "x";
  EXPECT_FALSE(CopyFile(P("src"), P("no/such/dir/dst")));
  // A directory as source cannot be read.
  EXPECT_FALSE(CopyFile(dir_.path(), P("dst2")));
  // Something that is not a file is neither cut nor given new permissions.
  fs::create_directories(P("dir"));
  fs::permissions(P("dir"), fs::perms(0755));
  EXPECT_FALSE(CopyFile(P("src"), P("dir")));
  EXPECT_EQ(fs::status(P("dir")).permissions(), fs::perms(0755));
}

}  // namespace
}  // namespace castwick::cwkutils
