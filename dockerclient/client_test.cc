#include "dockerclient/client.h"

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/fake_http_server.h"
#include "test/support/temp_dir.h"

namespace castwick::dockerclient {
namespace {

using test::support::Answer;
using test::support::FakeServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Base(const FakeServer& s) { return "tcp://127.0.0.1:" + std::to_string(s.Port()); }

// The body of a raw request.
std::string Body(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

TEST(NewDockerClient, SchemeRules) {
  platform::httpclient::TLS tls{"ca", "cert", "key"};
  struct Case {
    const char* url;
    bool with_tls;
    const char* want;
  };
  const Case kCases[] = {
      {"tcp://10.0.0.5:2376", true, "https://10.0.0.5:2376"},
      {"tcp://10.0.0.5:2376", false, "http://10.0.0.5:2376"},
      {"10.0.0.5:2376", false, "http://10.0.0.5:2376"},
      {"https://h:1/", false, "https://h:1"},
      {"unix:///var/run/docker.sock", false, "http://unix.sock"},
  };
  for (const Case& c : kCases) {
    auto client = NewDockerClient(c.url, c.with_tls ? std::optional(tls) : std::nullopt);
    ASSERT_TRUE(client) << c.url;
    EXPECT_EQ(client->URL(), c.want) << c.url;
  }
  for (const char* bad : {"tcp://", "unix://", "ftp://h:1", "tcp://h :1", "tcp://u@h:1"}) {
    EXPECT_FALSE(NewDockerClient(bad, std::nullopt)) << bad;
  }
}

TEST(DockerClient, RunsAContainer) {
  FakeServer engine({Answer("200 OK", "{\"status\":\"Pulling\"}\r\n{\"status\":\"Done\"}"),
                     Answer("201 Created", R"({"Id":"c0ffee","Warnings":null})"),
                     Answer("204 No Content", ""),
                     Answer("200 OK", R"({"Version":"20.10.24","ApiVersion":"1.41"})")});
  auto client = NewDockerClient(Base(engine), std::nullopt);
  ASSERT_TRUE(client);
  ContainerConfig config;
  config.Image = "swarm:latest";
  config.HostConfig.ShmSize = 0;

  ASSERT_TRUE(client->PullImage("registry.local/swarm:latest"));
  auto id = client->CreateContainer(config, "swarm agent");
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, "c0ffee");
  ASSERT_TRUE(client->StartContainer("../../images/x", config.HostConfig));
  auto v = client->Version();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, "20.10.24");

  auto reqs = engine.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_THAT(reqs[0],
              StartsWith("POST /v1.15/images/create?fromImage=registry.local%2Fswarm%3Alatest "));
  EXPECT_THAT(reqs[0], Not(HasSubstr("Content-Type")));
  EXPECT_THAT(reqs[1], StartsWith("POST /v1.15/containers/create?name=swarm+agent "));
  EXPECT_THAT(reqs[1], HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_EQ(nlohmann::json::parse(Body(reqs[1]))["Image"], "swarm:latest");
  // The id stays one path segment.
  EXPECT_THAT(reqs[2], StartsWith("POST /v1.15/containers/..%2F..%2Fimages%2Fx/start "));
  EXPECT_THAT(Body(reqs[2]), Not(HasSubstr("ShmSize")));
  EXPECT_THAT(reqs[3], StartsWith("GET /v1.15/version "));
}

TEST(DockerClient, CreateWithoutNameHasNoQuery) {
  FakeServer engine({Answer("201 Created", R"({"Id":"x"})"), Answer("201 Created", "not json")});
  auto client = NewDockerClient(Base(engine), std::nullopt);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->CreateContainer({}, ""));
  auto broken = client->CreateContainer({}, "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "not json");
  EXPECT_THAT(engine.Requests().at(0), StartsWith("POST /v1.15/containers/create HTTP/1.1"));
}

TEST(DockerClient, OverAUnixSocket) {
  test::support::TempDir dir;
  std::string path = dir.path() + "/engine.sock";
  FakeServer engine({Answer("200 OK", R"({"Version":"1.9.1"})")}, path);
  auto client = NewDockerClient("unix://" + path, std::nullopt);
  ASSERT_TRUE(client);
  auto v = client->Version();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->Version, "1.9.1");
  EXPECT_THAT(engine.Requests().at(0), HasSubstr("\r\nHost: unix.sock\r\n"));
}

TEST(DockerClient, ErrorAnswers) {
  FakeServer engine({Answer("404 Not Found", "No such image: busybox"), Answer("404 Not Found", ""),
                     Answer("404 Not Found", "no such container"),
                     Answer("500 Internal Server Error", "driver failed"),
                     Answer("200 OK", "{\"Version\": 3}"), Answer("200 OK", "{trunc")});
  auto client = NewDockerClient(Base(engine), std::nullopt);
  ASSERT_TRUE(client);
  auto image = client->CreateContainer({}, "");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().Text(), "Image not found");
  EXPECT_EQ(*image.error().As<Sentinel>(), Sentinel::kImageNotFound);
  auto empty = client->StartContainer("x", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "Not found");
  auto other = client->StartContainer("x", {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "no such container");
  auto failed = client->Version();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "500 Internal Server Error: driver failed");
  const Error* detail = failed.error().As<Error>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->StatusCode, 500);
  EXPECT_EQ(detail->msg, "driver failed");
  EXPECT_FALSE(client->Version());
  EXPECT_FALSE(client->Version());
}

// Whether a call failed, without its value.
template <class T>
platform::Status Failure(platform::Result<T> r) {
  if (!r) return std::move(r).error();
  return platform::Ok();
}

TEST(DockerClient, ARedirectIsAnErrorAndIsNotFollowed) {
  const std::string kRedirect =
      "HTTP/1.1 301 Moved Permanently\r\nLocation: /v1.15/containers/x/start\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n";
  using Call = std::function<platform::Status(DockerClient&)>;
  const std::pair<const char*, Call> kCalls[] = {
      {"start", [](DockerClient& c) { return c.StartContainer("a", {}); }},
      {"create", [](DockerClient& c) { return Failure(c.CreateContainer({}, "a")); }},
      {"version", [](DockerClient& c) { return Failure(c.Version()); }},
      {"pull", [](DockerClient& c) { return c.PullImage("busybox"); }},
  };
  for (const auto& [name, call] : kCalls) {
    SCOPED_TRACE(name);
    // Were the redirect followed, the second answer would make it a success.
    FakeServer engine({kRedirect, Answer("200 OK", R"({"Id":"x"})")});
    auto client = NewDockerClient(Base(engine), std::nullopt);
    ASSERT_TRUE(client);
    auto r = call(*client);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), StartsWith("301 Moved Permanently"));
    EXPECT_EQ(engine.Requests().size(), 1u);
  }
}

TEST(DockerClient, OnlyTheRedirectStatusesAreRedirects) {
  // 304 is the engine's answer to the start of a running container.
  for (int code : {300, 304, 305, 306, 309, 399}) {
    FakeServer engine({Answer(std::to_string(code) + " Whatever", "")});
    auto client = NewDockerClient(Base(engine), std::nullopt);
    ASSERT_TRUE(client);
    auto r = client->StartContainer("a", {});
    EXPECT_TRUE(r) << code << ": " << r.error().Text();
  }
  for (int code : {301, 302, 303, 307, 308}) {
    FakeServer engine({Answer(std::to_string(code) + " Moved", "")});
    auto client = NewDockerClient(Base(engine), std::nullopt);
    ASSERT_TRUE(client);
    auto r = client->StartContainer("a", {});
    ASSERT_FALSE(r) << code;
    EXPECT_THAT(r.error().Text(), HasSubstr("redirect not followed")) << code;
  }
}

TEST(DockerClient, AnswersAreBoundedButAPullStreamIsNot) {
  const std::string at_bound = std::string(kMaxEngineAnswer - 2, ' ') + "{}";
  FakeServer engine({Answer("200 OK", at_bound), Answer("200 OK", at_bound + " "),
                     Answer("500 Internal Server Error", std::string(kMaxEngineAnswer + 1, 'x'))});
  auto client = NewDockerClient(Base(engine), std::nullopt);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->Version());
  for (int i = 0; i < 2; ++i) {
    auto r = client->Version();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), HasSubstr("longer than 1048576 bytes"));
    EXPECT_THAT(r.error().Text(), Not(HasSubstr("TLS")));
  }

  // Four MiB of messages, each small, and one that is too long.
  std::string stream;
  while (stream.size() < (size_t{4} << 20))
    stream += R"({"status":"Downloading","progress":"[=>  ]"})"
              "\r\n";
  const std::string too_long = R"({"status":")" + std::string(kMaxEngineAnswer, 'x') + R"("})";
  FakeServer puller({Answer("200 OK", stream + R"({"error":"late"})"),
                     Answer("200 OK", stream + too_long),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + stream});
  client = NewDockerClient(Base(puller), std::nullopt);
  ASSERT_TRUE(client);
  auto late = client->PullImage("busybox");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "late");
  auto long_message = client->PullImage("busybox");
  ASSERT_FALSE(long_message);
  EXPECT_THAT(long_message.error().Text(), HasSubstr("longer than 1048576 bytes"));
  auto no_length = client->PullImage("busybox");
  EXPECT_TRUE(no_length) << no_length.error().Text();
}

TEST(DockerClient, DotSegmentsOfAnIdAreEscaped) {
  const std::pair<const char*, const char*> kCases[] = {
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"a/../x", "a%2F..%2Fx"},
      {"..x", "..x"},
  };
  for (const auto& [id, segment] : kCases) {
    FakeServer engine({Answer("204 No Content", "")});
    auto client = NewDockerClient(Base(engine), std::nullopt);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->StartContainer(id, {})) << id;
    EXPECT_THAT(engine.Requests().at(0),
                StartsWith(fmt::format("POST /v1.15/containers/{}/start ", segment)))
        << id;
  }
}

TEST(DockerClient, TransportFailures) {
  int port;
  {
    FakeServer probe({});
    port = probe.Port();
  }
  auto refused = NewDockerClient("tcp://127.0.0.1:" + std::to_string(port), std::nullopt);
  ASSERT_TRUE(refused);
  auto r = refused->Version();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Cannot connect to the docker engine endpoint");

  // An engine that hangs up without answering.
  FakeServer mute({""});
  auto client = NewDockerClient(Base(mute), std::nullopt);
  ASSERT_TRUE(client);
  r = client->Version();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(),
              HasSubstr(". Are you trying to connect to a TLS-enabled daemon without TLS?"));
}

TEST(PullImage, StreamErrors) {
  struct Case {
    const char* name;
    std::string answer;
    const char* want_error;  // nullptr: success
  };
  const Case kCases[] = {
      {"last message", Answer("200 OK", R"({"status":"a"}{"error":"manifest unknown"})"),
       "manifest unknown"},
      {"first message", Answer("200 OK", "{\"error\":\"denied\"}\n{\"status\":\"x\"}\n"), "denied"},
      {"not a text", Answer("200 OK", R"({"error":{"code":1}})"), R"({"code":1})"},
      {"cut short", Answer("200 OK", R"({"status":"a"}{"sta)"), "unexpected end"},
      {"garbage", Answer("200 OK", R"({"status":"a"} nope)"), "invalid"},
      {"clean", Answer("200 OK", "{\"status\":\"a\"}\n\n"), nullptr},
      {"not found", Answer("404 Not Found", "whatever"), "Not found"},
      {"refused", Answer("500 Internal Server Error", "no space"), "no space"},
  };
  for (const Case& c : kCases) {
    FakeServer engine({c.answer});
    auto client = NewDockerClient(Base(engine), std::nullopt);
    ASSERT_TRUE(client);
    auto r = client->PullImage("busybox");
    if (c.want_error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().Text(), HasSubstr(c.want_error)) << c.name;
    }
  }
}

TEST(PullImage, DeepNestingIsAnError) {
  constexpr size_t kDepth = 200000;
  FakeServer engine({Answer(
      "200 OK", R"({"status":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}")});
  auto client = NewDockerClient(Base(engine), std::nullopt);
  ASSERT_TRUE(client);
  auto r = client->PullImage("busybox");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("nested"));
}

TEST(RegistryAuthHeader, URLSafeBase64WithPadding) {
  // {"username":"a?>"} and a line feed: 19 bytes, so one padding character,
  // and "?>" gives the URL-safe "_" where standard base64 has "/".
  auto h = RegistryAuthHeader(AuthConfig{"a?>", "", "", ""});
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, "eyJ1c2VybmFtZSI6ImE_XHUwMDNlIn0K");
  FakeServer engine({Answer("200 OK", "{}")});
  auto client = NewDockerClient(Base(engine), std::nullopt);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->PullImage("x", AuthConfig{"a?>", "", "", ""}));
  EXPECT_THAT(engine.Requests().at(0), HasSubstr("\r\nX-Registry-Auth: " + *h + "\r\n"));
}

}  // namespace
}  // namespace castwick::dockerclient
