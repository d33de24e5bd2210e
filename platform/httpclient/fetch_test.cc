/*
 * Checks downloads from scripted local servers and links to local files, mostly by looking at what
 * is left on disc. The fixture puts a destination holding "old" into a fresh directory, so a test
 * can tell an untouched file from a replaced one and spot leftover temporary files. Where a
 * checksum URL is given, the server's first answer is the checksum and the second the body,
 * because FetchFile asks in that order. The last tests cover HeadStatus and the parsing of
 * checksum files on their own.
 */
#include "platform/httpclient/fetch.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/digest/digest.h"
#include "test/support/fake_http_server.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"

namespace platform::httpclient {
namespace {

using test::support::Answer;
using test::support::FakeServer;
using test::support::ReadFile;

namespace fs = std::filesystem;

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest_ = (dir_ / "kubeadm").string();
    std::ofstream(dest_) << "old";
  }
  // The names in the directory: a failed or finished fetch leaves no
  // temporary file behind.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // The iterator promises no order, so comparing the whole list suits only a directory that
    // should hold a single name.
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    return names;
  }
  test::support::TempDir dir_;
  std::string dest_;
};

// Its 5000 bytes are chosen to fall short of the 6000 announced in one test and to exceed the
// 1000-byte file limit in another.
const std::string kBody(5000, 'b');

TEST_F(FetchTest, StoresTheBodyCheckedAgainstItsChecksumFile) {
  std::string sum = digest::Hex(digest::Algorithm::kSHA256, kBody);
  // The digest is followed by a file name, as in common checksum files; only the first word
  // counts.
  FakeServer server({Answer("200 OK", sum + "  kubeadm\n"), Answer("200 OK", kBody)});
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/kubeadm";
  auto [url, checksum_url] = SplitChecksumQuery(base + "?checksum=file:" + base + ".sha256");
  EXPECT_EQ(url, base);
  ASSERT_TRUE(checksum_url);
  // on_start is never given a negative size, so -1 would show that it was not called.
  int64_t announced = -1;
  std::string seen;
  // Passes each piece on and returns the store's own result, so a failed write would still stop
  // the transfer. It holds references only: the store lives until the transfer ends, and the copy
  // belongs to the test.
  struct Tee : io::Writer {
    Tee(io::Writer& s, std::string& c) : store(s), copy(c) {}
    Result<size_t> Write(std::string_view d) override {
      copy.append(d);
      return store.Write(d);
    }
    io::Writer& store;
    std::string& copy;
  };
  FetchRequest req{url, dest_, std::nullopt, checksum_url,
                   [&](int64_t total, io::Writer& store) -> std::unique_ptr<io::Writer> {
                     announced = total;
                     return std::make_unique<Tee>(store, seen);
                   }};
  Status st = FetchFile(req);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(ReadFile(dest_), kBody);
  EXPECT_EQ(announced, 5000);
  EXPECT_EQ(seen, kBody);
  EXPECT_EQ(Names(), std::vector<std::string>{"kubeadm"});
  // The mode given to the temporary file survives the rename.
  EXPECT_EQ(fs::status(dest_).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(FetchTest, EveryFailureLeavesTheDestinationAsItWas) {
  // The true digest of kBody, used where something else has to fail. The 500 answer even carries
  // the right body, so only its status can be the cause. The short answer sends all 5000 bytes but
  // announces 6000, so only the length is wrong.
  std::string good = digest::Hex(digest::Algorithm::kSHA256, kBody);
  std::string wrong = digest::Hex(digest::Algorithm::kSHA256, "other");
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    // Decides whether the first answer is taken as the checksum file or as the answer for the
    // body. Cases whose checksum fails need just one answer, as the body is never requested.
    bool with_checksum;
    const char* error_part;
  } cases[] = {
      {"wrong checksum",
       {Answer("200 OK", wrong), Answer("200 OK", kBody)},
       true,
       "checksums did not match"},
      {"missing checksum", {Answer("404 Not Found", "no")}, true, "bad response code: 404"},
      {"checksum file without a digest", {Answer("200 OK", "<html>")}, true, "no digest"},
      {"error status",
       {Answer("200 OK", good), Answer("500 Internal Server Error", kBody)},
       true,
       "bad response code: 500"},
      {"body cut short",
       {Answer("200 OK", good),
        "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\nConnection: close\r\n\r\n" + kBody},
       true,
       "GET"},
      {"redirect to ftp",
       {"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n"},
       false,
       "GET"},
      {"redirect to a file",
       {"HTTP/1.1 301 Moved\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n"},
       false,
       "GET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.answers);
    std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/kubeadm";
    FetchRequest req{base, dest_, std::nullopt, std::nullopt, nullptr};
    if (c.with_checksum) req.checksum_url = base + ".sha256";
    Status st = FetchFile(req);
    ASSERT_FALSE(st);
    // The text shows that the fetch failed at the intended step and not at an earlier one.
    EXPECT_NE(st.error().Text().find(c.error_part), std::string::npos) << st.error().Text();
    EXPECT_EQ(ReadFile(dest_), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"kubeadm"});
  }
}

TEST_F(FetchTest, AFileURLIsLinkedOnlyOnceItsChecksumIsRight) {
  const std::string src = (dir_ / "source").string();
  std::ofstream(src) << kBody;
  std::ofstream(dir_ / "source.sha256")
      << digest::Hex(digest::Algorithm::kSHA256, kBody) << "  source\n";
  // A well-formed digest of other content, so it parses and fails only at the comparison. It also
  // ends without white space, so the word runs to the end of the text.
  std::ofstream(dir_ / "wrong.sha256") << digest::Hex(digest::Algorithm::kSHA256, "other");
  const std::string file = "file://" + dir_.path();
  // What a fetch leaves beside the destination.
  auto temporaries = [&] {
    // The directory also holds the source and the checksum files here, so leftovers are counted by
    // the ".download" in their names. Each match adds 1.
    int n = 0;
    for (const std::string& name : Names()) n += name.find(".download") != std::string::npos;
    return n;
  };
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> checksum_url;
    const char* error_part;
  } cases[] = {
      {"wrong checksum", file + "/source", file + "/wrong.sha256", "checksums did not match"},
      {"missing source", file + "/absent", std::nullopt, "absent"},
      {"missing checksum file", file + "/source", file + "/absent.sha256", "absent.sha256"},
      {"a directory", file, std::nullopt, "is not a file"},
      {"another host", "file://elsewhere" + src, std::nullopt, "not a path on this machine"},
      {"a bad escape", file + "/sour%6", std::nullopt, "bad escape"},
  };
  // The directory case passes the URL of the test directory itself, which opens but is not a plain
  // file. In the bad escape a single digit follows the percent sign.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = FetchFile({c.url, dest_, std::nullopt, c.checksum_url, nullptr});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find(c.error_part), std::string::npos) << st.error().Text();
    // Looks at the destination itself, while ReadFile would read through a link.
    EXPECT_FALSE(fs::is_symlink(dest_));
    EXPECT_EQ(ReadFile(dest_), "old");
    EXPECT_EQ(temporaries(), 0);
  }

  // Escapes are decoded, and "localhost" is this machine.
  for (const std::string& url :
       {file + "/source", "file://localhost" + dir_.path() + "/sour%63e"}) {
    // 0x63 is the letter c, so "sour%63e" is "source" and both URLs must end in the same link. In
    // the second round the destination is already a link, and the rename replaces that link, not
    // the file it points to.
    SCOPED_TRACE(url);
    Status st = FetchFile({url, dest_, std::nullopt, file + "/source.sha256", nullptr});
    ASSERT_TRUE(st) << st.error().Text();
    ASSERT_TRUE(fs::is_symlink(dest_));
    EXPECT_EQ(fs::read_symlink(dest_), src);
    EXPECT_EQ(ReadFile(dest_), kBody);
    EXPECT_EQ(temporaries(), 0);
  }
}

TEST_F(FetchTest, FollowsARedirectOverHTTP) {
  // Created first because its port goes into the Location header of the other server.
  FakeServer target({Answer("200 OK", kBody)});
  FakeServer redirect(
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(target.Port()) +
       "/real\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  // The digest is given directly, so no checksum file is requested and each server needs only one
  // answer.
  FetchRequest req{"http://127.0.0.1:" + std::to_string(redirect.Port()) + "/kubeadm", dest_,
                   Checksum{digest::Algorithm::kSHA1, digest::Hex(digest::Algorithm::kSHA1, kBody)},
                   std::nullopt, nullptr};
  Status st = FetchFile(req);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(ReadFile(dest_), kBody);
}

TEST_F(FetchTest, AFullDiscGivesAnErrorAndNoPartialFile) {
  // A file size limit makes writes fail past it as a full disc does.
  ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG; by default the signal would
  // kill the process.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered, so the test may raise it again without privileges. At 1000
  // bytes the 5000-byte body cannot fit.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  FakeServer server({Answer("200 OK", kBody)});
  Status st = FetchFile({"http://127.0.0.1:" + std::to_string(server.Port()) + "/kubeadm", dest_,
                         std::nullopt, std::nullopt, nullptr});
  // The limit and the signal are put back before the result is checked, since a failed ASSERT
  // leaves the test at once and later tests would inherit both.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_NE(std::signal(SIGXFSZ, SIG_DFL), SIG_ERR);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("write"), std::string::npos) << st.error().Text();
  EXPECT_EQ(ReadFile(dest_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"kubeadm"});
}

TEST(HeadStatus, GivesTheStatusWithoutWaitingForABody) {
  for (int code : {200, 404}) {
    // The length announces a body that a HEAD answer never carries.
    FakeServer server({"HTTP/1.1 " + std::to_string(code) +
                       " X\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"});
    // A 404 must come back as a value here, whereas FetchFile treats it as an error.
    auto got = HeadStatus("http://127.0.0.1:" + std::to_string(server.Port()) + "/a.tar.lz4");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, code);
    ASSERT_EQ(server.Requests().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(server.Requests()[0].rfind("HEAD /a.tar.lz4 HTTP/1.1\r\n", 0), 0u);
  }
  int port = 0;
  {
    // The server is gone at the end of the block, so the request below finds no listener and must
    // give an error, not a status.
    FakeServer gone({});
    port = gone.Port();
  }
  EXPECT_FALSE(HeadStatus("http://127.0.0.1:" + std::to_string(port) + "/"));
}

TEST(ParseChecksumFile, TakesTheFirstWordOfTheNamedLength) {
  // Forty digits, the length of a SHA-1 digest, in upper case to show that the result is turned
  // into lower case.
  std::string sha1(40, 'A');
  auto ok = ParseChecksumFile("x.sha1", sha1 + " kubeadm\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->hex, std::string(40, 'a'));
  // The same digits are valid in themselves but too short for the algorithm that this name asks
  // for.
  EXPECT_FALSE(ParseChecksumFile("x.sha256", sha1));
  // The length is right at 40, so the letter g alone makes it invalid.
  EXPECT_FALSE(ParseChecksumFile("x.sha1", std::string(39, 'a') + "g"));
  EXPECT_FALSE(ParseChecksumFile("x.sha1", ""));
}

}  // namespace
}  // namespace platform::httpclient
