// Pulling an image: the engine answers with a stream of JSON progress
// messages, and reports a failure inside the stream, not in the status.
#include <nlohmann/json.hpp>

#include "dockerclient/client.h"
#include "dockerclient/escape.h"
#include "platform/json/json.h"

namespace castwick::dockerclient {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the JSON value at the start of `s` (after white space), found
// by its brackets and strings; 0 when the text ends inside it.
size_t ValueLength(std::string_view s) {
  size_t i = 0;
  int depth = 0;
  bool in_text = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (in_text) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_text = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_text = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) return i + 1;
    } else if (depth == 0 && (IsSpace(c) || c == ',')) {
      return i;  // the end of a bare number or word
    }
  }
  return depth == 0 && !in_text ? i : 0;
}

// The text form of a message value: a text as it is, anything else as JSON.
std::string Plain(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>()
                       : v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

platform::Status DockerClient::PullImage(const std::string& name,
                                         const std::optional<AuthConfig>& auth) {
  platform::httpclient::Request req;
  req.method = "POST";
  req.url =
      fmt::format("{}/{}/images/create?{}", url_, kAPIVersion, "fromImage=" + QueryEscape(name));
  if (auth) {
    TRY(std::string value, RegistryAuthHeader(*auth));
    req.headers.emplace_back("X-Registry-Auth", std::move(value));
  }
  TRY(platform::httpclient::Response resp, http_.Do(req));
  if (resp.status_code >= 300 && resp.status_code < 400) return RedirectError(resp);
  if (resp.status_code == 404) return ErrNotFound();
  if (resp.status_code >= 400) return platform::Error(resp.body);

  // Later messages replace the keys of earlier ones; an "error" from any
  // message stays unless a later one replaces it.
  nlohmann::json merged = nlohmann::json::object();
  std::string_view rest = resp.body;
  while (true) {
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    size_t n = ValueLength(rest);
    if (n == 0) return platform::Error("pull image: unexpected end of the progress stream");
    TRY(nlohmann::json msg,
        Wrap(platform::json::Parse(rest.substr(0, n)), "pull image: invalid progress message"));
    if (!msg.is_object()) {
      return platform::Error("pull image: a progress message is not an object");
    }
    for (auto& [k, v] : msg.items()) merged[k] = v;
    rest.remove_prefix(n);
  }
  if (auto it = merged.find("error"); it != merged.end()) return platform::Error(Plain(*it));
  return platform::Ok();
}

}  // namespace castwick::dockerclient
