#include "platform/httpclient/client.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/fake_http_server.h"
#include "test/support/temp_dir.h"

namespace platform::httpclient {
namespace {

using test::support::Answer;
using test::support::FakeServer;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(Client, SendsTheRequestAndReadsAnyStatus) {
  FakeServer server({Answer("201 Created", "{\"Id\":\"x\"}"), Answer("500 Server Error", "boom"),
                     Answer("200 OK", "")});
  Client client({});
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

  auto r = client.Do({"POST",
                      base + "/v1/create?name=a",
                      {{"Content-Type", "application/json"}, {"X-Extra", "1"}},
                      std::string("{\"a\":1}")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status_code, 201);
  EXPECT_EQ(r->status, "201 Created");
  EXPECT_EQ(r->body, "{\"Id\":\"x\"}");

  r = client.Do({"GET", base + "/v1/version", {}, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "500 Server Error");
  EXPECT_EQ(r->body, "boom");

  // A POST without body and without a content type gets neither from the client.
  r = client.Do({"POST", base + "/pull", {}, std::nullopt});
  ASSERT_TRUE(r);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_THAT(reqs[0], StartsWith("POST /v1/create?name=a HTTP/1.1\r\n"));
  EXPECT_THAT(reqs[0], HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_THAT(reqs[0], HasSubstr("\r\nX-Extra: 1\r\n"));
  EXPECT_THAT(reqs[0], HasSubstr("\r\n\r\n{\"a\":1}"));
  EXPECT_THAT(reqs[1], StartsWith("GET /v1/version HTTP/1.1\r\n"));
  EXPECT_THAT(reqs[2], StartsWith("POST /pull HTTP/1.1\r\n"));
  EXPECT_THAT(reqs[2], Not(HasSubstr("Content-Type")));
  EXPECT_THAT(reqs[2], HasSubstr("Content-Length: 0\r\n"));
}

TEST(Client, OverAUnixSocket) {
  test::support::TempDir dir;
  std::string path = dir.path() + "/server.sock";
  FakeServer server({Answer("200 OK", "ok")}, path);
  Options opts;
  opts.unix_socket = path;
  auto r = Client(opts).Do({"GET", "http://unix.sock/v1/version", {}, std::nullopt});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "ok");
  EXPECT_THAT(server.Requests().at(0), HasSubstr("\r\nHost: unix.sock\r\n"));
}

TEST(Client, StreamsTheBodyAfterTheHead) {
  FakeServer server({Answer("200 OK", std::string(100000, 'x')), Answer("404 Not Found", "gone"),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length"});
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  Client client({});
  io::StringWriter body, other, unknown;
  io::StringWriter* current = &body;
  std::optional<int64_t> length;
  int heads = 0;
  auto on_head = [&](const Response& head, std::optional<int64_t> len) -> Status {
    ++heads;
    length = len;
    EXPECT_EQ(current->Text().size(), 0u);
    if (head.status_code != 200) return Error("refused " + head.status);
    return Ok();
  };
  auto r = client.Stream({"GET", base, {}, {}}, on_head, body);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(length, 100000);
  EXPECT_EQ(body.Text(), std::string(100000, 'x'));
  EXPECT_EQ(r->body, "");

  current = &other;
  auto refused = client.Stream({"GET", base, {}, {}}, on_head, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "refused 404 Not Found");
  EXPECT_EQ(other.Text(), "");

  current = &unknown;
  ASSERT_TRUE(client.Stream({"GET", base, {}, {}}, on_head, unknown));
  EXPECT_EQ(length, std::nullopt);
  EXPECT_EQ(unknown.Text(), "no length");
}

// "302 Found" to `location`.
std::string Redirect(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

TEST(Client, FollowsRedirectsOnlyWhenAskedAndOnlyToTheWeb) {
  struct Case {
    const char* name;
    int max_redirects;
    std::vector<std::string> answers;
    int want_status;  // 0: an error
    size_t want_requests;
  };
  const Case kCases[] = {
      {"not asked: the redirect is the answer", 0, {Redirect("/b"), Answer("200 OK", "b")}, 302, 1},
      {"followed", 2, {Redirect("/b"), Redirect("/c"), Answer("200 OK", "c")}, 200, 3},
      {"one too many", 1, {Redirect("/b"), Redirect("/c"), Answer("200 OK", "c")}, 0, 2},
      {"to another scheme", 2, {Redirect("file:///etc/hostname")}, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.answers);
    Options opts;
    opts.max_redirects = c.max_redirects;
    auto r = Client(opts).Do(
        {"GET", "http://127.0.0.1:" + std::to_string(server.Port()) + "/a", {}, {}});
    if (c.want_status == 0) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->status_code, c.want_status);
    }
    EXPECT_EQ(server.Requests().size(), c.want_requests);
  }
}

TEST(Client, TransportFailuresAndBadInput) {
  // A port that was just free.
  int port;
  {
    FakeServer probe({});
    port = probe.Port();
  }
  auto r = Client({}).Do({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("connection refused"));
  const auto* detail = r.error().As<TransportFailure>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->os_errno, ECONNREFUSED);

  EXPECT_FALSE(Client({}).Do({"GET", "http://127.0.0.1:1/\r\nX: y", {}, {}}));
  EXPECT_FALSE(Client({}).Do({"GET", "http://127.0.0.1:1/", {{"X", "a\r\nInjected: 1"}}, {}}));
  EXPECT_FALSE(Client({}).Do({"GET", "file:///etc/hostname", {}, {}}));

  // A body cut short of its length is a failure, not a short answer.
  FakeServer cut({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"});
  EXPECT_FALSE(Client({}).Do({"GET", "http://127.0.0.1:" + std::to_string(cut.Port()), {}, {}}));
}

}  // namespace
}  // namespace platform::httpclient
