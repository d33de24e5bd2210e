#include "libcastwick/provision/os_release.h"

#include <string>

#include <gtest/gtest.h>

#include "libcastwick/log/log.h"

namespace castwick::provision {
namespace {

class OsReleaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::Init(); }
};

TEST_F(OsReleaseTest, ReadsKeysByTheFileRules) {
  auto r = NewOsRelease(
      "NAME=\"Ubuntu\"\r\n"
      "ID=buildroot\n"
      "VERSION_ID=\"2023.02\"\n"
      "# a comment\n"
      "HOME_URL=a=b\n"
      "ID_LIKE='debian'\n"
      "PRETTY_NAME=\"Ubunt\n"
      "VARIANT=\"\n"
      "ID =x\n"
      "\n"
      "BUG_REPORT_URL=first\n"
      "BUG_REPORT_URL=second");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Name, "Ubuntu");   // the carriage return dropped, then the quotes
  EXPECT_EQ(r->ID, "buildroot");  // "ID =x" matches no key
  EXPECT_EQ(r->VersionID, "2023.02");
  EXPECT_EQ(r->HomeURL, "");         // three parts: skipped
  EXPECT_EQ(r->IDLike, "'debian'");  // single quotes stay
  EXPECT_EQ(r->PrettyName, "Ubun");  // an open quote takes the last character along
  EXPECT_EQ(r->Variant, "");         // a lone quote becomes empty
  EXPECT_EQ(r->BugReportURL, "second");
}

TEST_F(OsReleaseTest, AnyBytesParseWithoutFailing) {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
  EXPECT_TRUE(NewOsRelease(bytes));
  EXPECT_EQ(*NewOsRelease(""), OsRelease{});
  EXPECT_EQ(NewOsRelease(std::string("ID=\0x", 5))->ID, std::string("\0x", 2));
}

TEST_F(OsReleaseTest, AnOverlongLineEndsTheReading) {
  std::string longest(size_t{64} * 1024 - 1, 'x');  // with its line feed, exactly the limit
  auto r = NewOsRelease("ID=a\nNAME=" + longest.substr(5) + "\nVERSION=1\n" +
                        "VARIANT=" + std::string(size_t{64} * 1024, 'y') + "\nVERSION_ID=2\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ID, "a");
  EXPECT_EQ(r->Name.size(), longest.size() - 5);
  EXPECT_EQ(r->Version, "1");
  EXPECT_EQ(r->Variant, "");
  EXPECT_EQ(r->VersionID, "");  // after the long line: not read
}

}  // namespace
}  // namespace castwick::provision
