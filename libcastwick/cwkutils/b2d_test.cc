/*
 * Runs the image cache against a scripted local HTTP server and a temporary store. Each test
 * queues the answers it expects to be asked for, calls the library, and then checks the files, the
 * requests received and the new log lines. The number of requests matters as much as the result,
 * because it shows which lookups and downloads took place. Images are small fakes that carry
 * nothing but a volume identifier at the right offset.
 */
#include "libcastwick/cwkutils/b2d.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"
#include "test/support/fake_http_server.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"

namespace castwick::cwkutils {
namespace {

namespace fs = std::filesystem;
using test::support::Answer;
using test::support::FakeServer;
using test::support::ReadFile;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An image whose volume identifier is `id`, padded with blanks.
std::string Image(const std::string& id) {
  // Zeros up to byte 32808, then the 32-byte identifier, then 100 more zeros: 32940 bytes in all.
  // The id must not be longer than 32 characters, or the padding count wraps around.
  std::string img(kVolumeIDOffset, '\0');
  img += id + std::string(kVolumeIDLength - id.size(), ' ');
  img += std::string(100, '\0');
  return img;
}

// Returns the log lines that f adds, by cutting off the history that was there before. It assumes
// that the history only grows while f runs.
template <class F>
std::vector<std::string> NewLogLines(F f) {
  size_t before = log::Logger().History().size();
  f();
  std::vector<std::string> h = log::Logger().History();
  return {h.begin() + static_cast<std::ptrdiff_t>(before), h.end()};
}

// Gives each test an empty store directory; the cache and machine directories are made by the
// tests that need them.
class B2dTest : public ::testing::Test {
 protected:
  static std::string Base(const FakeServer& s) {
    return "http://127.0.0.1:" + std::to_string(s.Port());
  }
  // Puts an image with this identifier in the place where B2dUtils looks for the shared one.
  void PutShared(const std::string& id) {
    fs::create_directories(store_ / "cache");
    std::ofstream(store_ / "cache" / kImageFilename) << Image(id);
  }
  // Finds leftovers of a download by the ".tmp" in their names; an empty result shows that the
  // temporary file was renamed or removed.
  std::vector<std::string> TempFiles(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().find(".tmp") != std::string::npos) {
        found.push_back(e.path());
      }
    }
    return found;
  }
  test::support::TempDir store_;
};

TEST(ISO, VersionFromTheVolumeIdentifier) {
  test::support::TempDir dir;
  const fs::path p = dir / "image.iso";
  std::ofstream(p) << Image("Boot2Docker-v1.9.1");
  auto v = NewISO(p)->Version();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "v1.9.1");

  // Long enough to be read, but with no "-v" in the identifier.
  std::ofstream(p) << Image("CDROM");
  v = NewISO(p)->Version();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "Did not find prefix \"-v\" in version string");

  // Ends long before the identifier, so the read comes up short.
  std::ofstream(p) << "short";
  EXPECT_FALSE(NewISO(p)->Version());
  fs::remove(p);
  EXPECT_FALSE(NewISO(p)->Version());
  EXPECT_FALSE(NewISO(p)->Exists());
}

TEST_F(B2dTest, ReleaseLookup) {
  // One answer for each lookup below, in order: a good tag, an object without a tag, and text that
  // is not JSON.
  FakeServer api({Answer("200 OK", R"({"tag_name":"v1.9.1"})"), Answer("200 OK", R"({})"),
                  Answer("200 OK", "not json")});
  std::string releases = Base(api) + "/repos/own/repo/releases";
  auto getter = NewReleaseGetter(releases);
  std::string url;
  auto lines = NewLogLines([&] {
    auto r = getter->GetReleaseURL(releases);
    ASSERT_TRUE(r) << r.error().Text();
    url = *r;
  });
  EXPECT_EQ(url, Base(api) + "/own/repo/releases/download/v1.9.1/boot2docker.iso");
  EXPECT_THAT(lines, Contains(HasSubstr("Boot2Docker v1.9.1 has a known issue with AUFS.")));
  EXPECT_THAT(api.Requests().at(0), StartsWith("GET /repos/own/repo/releases/latest "));

  auto empty = getter->GetReleaseTag(releases);
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().Text(), StartsWith("failure getting a version tag"));
  EXPECT_FALSE(getter->GetReleaseTag(releases));
  EXPECT_THAT(api.Requests().at(1), Not(HasSubstr("Authorization")));

  // Not a release API address: used as it is, without a request.
  auto plain = getter->GetReleaseURL("http://mirror.local/images/b2d.iso");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "http://mirror.local/images/b2d.iso");
  // Still the three lookups from above, so the plain address caused no request.
  EXPECT_EQ(api.Requests().size(), 3u);
}

TEST_F(B2dTest, OnlyAPlainVersionTagIsTaken) {
  struct Case {
    std::string tag;
    bool taken;
  };
  const Case kCases[] = {
      {"v1.9.1", true},      {"v19.03.12-rc1+build_2", true},
      {"1", true},           {"../../../../evil/repo/releases/download/v9", false},
      {"v9/../../x", false}, {"..", false},
      {"v1?x=1", false},     {"v1#frag", false},
      {"v1\x1b[2J", false},  {"v1 2", false},
      {"v1%2f", false},      {"v\u00e9", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tag);
    const std::string answer = nlohmann::json{{"tag_name", c.tag}}.dump();
    // The second answer is for the download and is asked for only when the tag is taken. Its
    // content does not matter, since a download is not checked for being an image.
    FakeServer api({Answer("200 OK", answer), Answer("200 OK", "not an image")});
    const std::string releases = Base(api) + "/repos/o/r/releases";
    B2dUtils b2d(store_.path(), releases);
    fs::create_directories(store_ / "cache");
    std::vector<std::string> lines;
    platform::Status done = platform::Ok();
    lines = NewLogLines([&] { done = b2d.DownloadLatestBoot2Docker(releases); });
    if (c.taken) {
      ASSERT_TRUE(done) << done.error().Text();
      EXPECT_THAT(lines, Contains(HasSubstr("is \"" + c.tag + "\"")));
      EXPECT_THAT(api.Requests().at(1),
                  StartsWith("GET /o/r/releases/download/" + c.tag + "/boot2docker.iso "));
    } else {
      ASSERT_FALSE(done);
      EXPECT_THAT(done.error().Text(), HasSubstr("is not plain version text"));
      // The tag is shown escaped, never raw.
      EXPECT_THAT(done.error().Text(), Not(HasSubstr("\x1b")));
      // The lookup is the one request made, so a refused tag never reached a download address.
      EXPECT_EQ(api.Requests().size(), 1u);
      for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr(c.tag)));
    }
  }
}

TEST_F(B2dTest, AReleaseAnswerIsBounded) {
  // The padding alone is 8388608 bytes, exactly the bound. The first answer exceeds it by the 17
  // bytes of its JSON; the second declares no length, so the excess shows only as the bytes
  // arrive.
  const std::string padding(kMaxReleaseAnswer, ' ');
  FakeServer api({Answer("200 OK", R"({"tag_name":"v1"})" + padding),
                  "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + padding + padding});
  auto getter = NewReleaseGetter();
  for (int i = 0; i < 2; ++i) {
    auto tag = getter->GetReleaseTag(Base(api) + "/repos/o/r/releases");
    ASSERT_FALSE(tag);
    EXPECT_THAT(tag.error().Text(), HasSubstr("longer than 8388608 bytes"));
  }
}

TEST_F(B2dTest, ReleaseLookupCarriesTheAPITokenOnlyWhenSet) {
  FakeServer api({Answer("200 OK", R"({"tag_name":"v1.9.1"})")});
  SetGithubAPIToken("s3cret");
  auto tag = NewReleaseGetter()->GetReleaseTag(Base(api) + "/repos/o/r/releases");
  // The token is shared by the whole process, so it is cleared before the first assertion can
  // leave the test and carry it into others.
  SetGithubAPIToken("");
  ASSERT_TRUE(tag) << tag.error().Text();
  EXPECT_EQ(*tag, "v1.9.1");
  EXPECT_THAT(api.Requests().at(0), HasSubstr("\r\nAuthorization: token s3cret\r\n"));
}

TEST_F(B2dTest, UpToDateCacheDownloadsNothing) {
  PutShared("Boot2Docker-v1.9.1");
  FakeServer api({Answer("200 OK", R"({"tag_name":"v1.9.1"})")});
  B2dUtils b2d(store_.path(), Base(api) + "/repos/o/r/releases");
  ASSERT_TRUE(b2d.UpdateISOCache(""));
  // One request is the tag lookup; the versions match, so nothing is downloaded.
  EXPECT_EQ(api.Requests().size(), 1u);

  // An explicit address leaves an existing shared image alone, with a warning.
  auto lines = NewLogLines([&] { ASSERT_TRUE(b2d.UpdateISOCache("http://x/y.iso")); });
  EXPECT_THAT(lines,
              Contains(StartsWith("Boot2Docker URL was explicitly set to \"http://x/y.iso\"")));
}

TEST_F(B2dTest, OutdatedCacheIsReplacedByACompleteDownload) {
  PutShared("Boot2Docker-v1.8.0");
  fs::path shared = store_ / "cache" / kImageFilename;
  std::string image = Image("Boot2Docker-v1.9.1");
  // Three answers: the tag for the comparison, the tag again for building the address, and the
  // image.
  FakeServer api({Answer("200 OK", R"({"tag_name":"v1.9.1"})"),
                  Answer("200 OK", R"({"tag_name":"v1.9.1"})"), Answer("200 OK", image)});
  B2dUtils b2d(store_.path(), Base(api) + "/repos/o/r/releases");
  auto r = b2d.UpdateISOCache("");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ReadFile(shared), image);
  EXPECT_TRUE(TempFiles(store_ / "cache").empty());
  EXPECT_THAT(api.Requests().at(2),
              StartsWith("GET /o/r/releases/download/v1.9.1/boot2docker.iso "));
}

TEST_F(B2dTest, FailedDownloadKeepsTheOldImage) {
  PutShared("Boot2Docker-v1.8.0");
  fs::path shared = store_ / "cache" / kImageFilename;
  std::string before = ReadFile(shared);
  // The first answer fails at its status, the second in the middle of the body: it promises 999999
  // bytes and sends 9.
  FakeServer server({Answer("404 Not Found", "missing"),
                     "HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\ncut short"});
  // Nothing listens at the default address, and nothing needs to, as a direct download makes no
  // lookup.
  B2dUtils b2d(store_.path(), "http://127.0.0.1:1/none");
  auto missing = b2d.DownloadISOFromURL(Base(server) + "/a.iso");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), HasSubstr("404 Not Found"));
  EXPECT_FALSE(b2d.DownloadISOFromURL(Base(server) + "/b.iso"));
  EXPECT_EQ(ReadFile(shared), before);
  EXPECT_TRUE(TempFiles(store_ / "cache").empty());
}

TEST_F(B2dTest, ImageDownloadFollowsBoundedRedirectsToTheWebOnly) {
  auto redirect = [](const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  };
  std::string image = Image("Boot2Docker-v1.9.1");
  // Ten redirects and then the image, which is the most that is followed. The list after it has
  // eleven, so its image is never reached.
  std::vector<std::string> at_bound(kMaxRedirects, redirect("/again"));
  at_bound.push_back(Answer("200 OK", image));
  std::vector<std::string> beyond(kMaxRedirects + 1, redirect("/again"));
  beyond.push_back(Answer("200 OK", image));
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    bool want_ok;
  };
  const Case kCases[] = {
      {"followed", {redirect("/mirror/b2d.iso"), Answer("200 OK", image)}, true},
      {"as many as allowed", at_bound, true},
      {"one too many", beyond, false},
      {"to another scheme", {redirect("file:///etc/hostname")}, false},
  };
  fs::path shared = store_ / "cache" / kImageFilename;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty cache, so an image found afterwards comes from this case
    // alone.
    fs::remove_all(store_ / "cache");
    fs::create_directories(store_ / "cache");
    FakeServer server(c.answers);
    B2dUtils b2d(store_.path(), "http://127.0.0.1:1/none");
    auto r = b2d.DownloadISOFromURL(Base(server) + "/b2d.iso");
    if (c.want_ok) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(ReadFile(shared), image);
    } else {
      EXPECT_FALSE(r);
      EXPECT_FALSE(fs::exists(shared));
    }
    EXPECT_TRUE(TempFiles(store_ / "cache").empty());
  }
}

TEST_F(B2dTest, MachineCopiesAndRefusedNames) {
  PutShared("Boot2Docker-v1.9.1");
  // The lookup fails (nothing listens): the cached image counts as current.
  B2dUtils b2d(store_.path(), "http://127.0.0.1:1/repos/o/r/releases");
  fs::create_directories(store_ / "machines" / "dev");
  // The shared image has a readable version, so the failed lookup leads to a copy and not to an
  // error.
  ASSERT_TRUE(b2d.CopyIsoToMachineDir("", "dev"));
  EXPECT_EQ(ReadFile(store_ / "machines" / "dev" / kImageFilename), Image("Boot2Docker-v1.9.1"));

  // An empty name, the two dot names and names with a slash would all lead somewhere other than
  // one directory under machines.
  for (const char* bad : {"", ".", "..", "../../etc", "a/b"}) {
    auto r = b2d.CopyIsoToMachineDir("", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().Text(), StartsWith("invalid machine name")) << bad;
  }

  // A local file address is read from the disc into the machine's directory.
  fs::path local = store_ / "local.iso";
  std::ofstream(local) << "local image";
  fs::create_directories(store_ / "machines" / "qa");
  // With an address given, the machine gets that file and not the shared v1.9.1 image.
  ASSERT_TRUE(b2d.CopyIsoToMachineDir("file://" + local.string(), "qa"));
  EXPECT_EQ(ReadFile(store_ / "machines" / "qa" / kImageFilename), "local image");
}

}  // namespace
}  // namespace castwick::cwkutils
