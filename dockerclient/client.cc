#include "dockerclient/client.h"

#include <cctype>
#include <cerrno>

#include "dockerclient/escape.h"

namespace castwick::dockerclient {
namespace {

using platform::Result;
using platform::Status;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ParsedURL {
  std::string scheme, host, path;
};

Result<ParsedURL> ParseURL(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return platform::Errorf("parse {:?}: invalid character", url);
  }
  ParsedURL u;
  std::string_view rest = url;
  size_t sep = rest.find("://");
  if (sep != std::string_view::npos) {
    u.scheme = Lower(rest.substr(0, sep));
    for (char c : u.scheme) {
      if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
        return platform::Errorf("parse {:?}: invalid scheme", url);
      }
    }
    rest.remove_prefix(sep + 3);
  }
  size_t slash = rest.find('/');
  u.host = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) u.path = std::string(rest.substr(slash));
  if (u.host.find_first_of("?#@") != std::string::npos) {
    return platform::Errorf("parse {:?}: invalid host", url);
  }
  return u;
}

}  // namespace

platform::Error DockerClient::RedirectError(const platform::httpclient::Response& resp) {
  return platform::Error::WithDetail(fmt::format("{}: redirect not followed", resp.status),
                                     Error{resp.status_code, resp.status, resp.body});
}

platform::Error ErrImageNotFound() {
  return platform::Error::WithDetail("Image not found", Sentinel::kImageNotFound);
}
platform::Error ErrNotFound() {
  return platform::Error::WithDetail("Not found", Sentinel::kNotFound);
}
platform::Error ErrConnectionRefused() {
  return platform::Error::WithDetail("Cannot connect to the docker engine endpoint",
                                     Sentinel::kConnectionRefused);
}

Result<DockerClient> NewDockerClientTimeout(const std::string& url,
                                            std::optional<platform::httpclient::TLS> tls,
                                            std::chrono::milliseconds timeout, DialHook hook) {
  TRY(ParsedURL u, ParseURL(url));
  if (u.scheme.empty() || u.scheme == "tcp") u.scheme = tls ? "https" : "http";
  platform::httpclient::Options options;
  options.tls = tls;
  options.connect_timeout = timeout;
  options.max_body = kMaxEngineAnswer;
  std::string base;
  if (u.scheme == "unix") {
    if (u.path.empty()) return platform::Errorf("parse {:?}: no socket path", url);
    options.unix_socket = u.path;
    base = "http://unix.sock";
  } else {
    if (u.scheme != "http" && u.scheme != "https") {
      return platform::Errorf("unsupported engine URL scheme {:?}", u.scheme);
    }
    if (u.host.empty()) return platform::Errorf("parse {:?}: no host", url);
    options.on_connection = std::move(hook);
    while (!u.path.empty() && u.path.back() == '/') u.path.pop_back();
    base = u.scheme + "://" + u.host + u.path;
  }
  return DockerClient(std::move(base), std::move(tls), std::move(options));
}

Result<DockerClient> NewDockerClient(const std::string& url,
                                     std::optional<platform::httpclient::TLS> tls) {
  return NewDockerClientTimeout(url, std::move(tls), kDefaultTimeout);
}

Result<std::string> DockerClient::Do(const std::string& method, const std::string& path,
                                     std::optional<std::string> body,
                                     std::vector<std::pair<std::string, std::string>> headers) {
  platform::httpclient::Request req;
  req.method = method;
  req.url = url_ + path;
  req.headers.emplace_back("Content-Type", "application/json");
  for (auto& h : headers) req.headers.push_back(std::move(h));
  if (!body && (method == "POST" || method == "PUT")) body = "";
  req.body = std::move(body);

  auto resp = http_.Do(req);
  if (!resp) {
    const auto* t = resp.error().As<platform::httpclient::TransportFailure>();
    // An answer refused for its length came over a working connection.
    if (t == nullptr) return std::move(resp).error();
    if (t->os_errno == ECONNREFUSED ||
        Lower(resp.error().Text()).find("connection refused") != std::string::npos) {
      return ErrConnectionRefused();
    }
    if (tls_) return std::move(resp).error();
    return platform::Errorf("{}. Are you trying to connect to a TLS-enabled daemon without TLS?",
                            resp.error().Text());
  }
  // The engine redirects a path that its router cleaned (an id holding
  // "/../"): following it would run the request on another object, and
  // taking it as success would hide that nothing ran.
  if (IsRedirect(resp->status_code)) return RedirectError(*resp);
  if (resp->status_code == 404) {
    if (resp->body.empty()) return ErrNotFound();
    if (resp->body.find("No such image") != std::string::npos) return ErrImageNotFound();
    return platform::Error(resp->body);
  }
  if (resp->status_code >= 400) {
    std::string text = fmt::format("{}: {}", resp->status, resp->body);
    return platform::Error::WithDetail(std::move(text),
                                       Error{resp->status_code, resp->status, resp->body});
  }
  return std::move(resp->body);
}

Result<std::string> DockerClient::CreateContainer(const ContainerConfig& config,
                                                  const std::string& name,
                                                  const std::optional<AuthConfig>& auth) {
  TRY(std::string body, Encode(config));
  std::string path = fmt::format("/{}/containers/create", kAPIVersion);
  if (!name.empty()) path = fmt::format("{}?{}", path, "name=" + QueryEscape(name));
  std::vector<std::pair<std::string, std::string>> headers;
  if (auth) {
    TRY(std::string value, RegistryAuthHeader(*auth));
    headers.emplace_back("X-Registry-Auth", std::move(value));
  }
  TRY(std::string answer, Do("POST", path, std::move(body), std::move(headers)));
  auto created = DecodeCreated(answer);
  if (!created) return platform::Error(answer);
  return created->Id;
}

Status DockerClient::StartContainer(const std::string& id, const HostConfig& host_config) {
  TRY(std::string body, Encode(host_config));
  // The id is one path segment, whatever it holds.
  std::string path = fmt::format("/{}/containers/{}/start", kAPIVersion, PathEscape(id));
  TRY(Do("POST", path, std::move(body), {}));
  return platform::Ok();
}

Result<VersionInfo> DockerClient::Version() {
  TRY(std::string answer, Do("GET", fmt::format("/{}/version", kAPIVersion), std::nullopt, {}));
  return DecodeVersion(answer);
}

Result<std::string> RegistryAuthHeader(const AuthConfig& auth) {
  TRY(std::string json, Encode(auth));
  json.push_back('\n');
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(json[k]); };
  for (; i + 3 <= json.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (json.size() - i == 1) {
    uint32_t v = byte(i) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (json.size() - i == 2) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace castwick::dockerclient
