// Pulling an image: the engine answers with a stream of JSON progress
// messages, and reports a failure inside the stream, not in the status. The
// stream is as long as the pull, so it is read message by message as it
// comes, and only one message is held at a time.
#include <optional>

#include <nlohmann/json.hpp>

#include "dockerclient/client.h"
#include "dockerclient/escape.h"
#include "platform/io/io.h"
#include "platform/json/json.h"

namespace castwick::dockerclient {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text form of a message value: a text as it is, anything else as JSON.
std::string Plain(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>()
                       : v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The body of a pull's answer. A success status makes it a stream of
// messages, cut apart by their brackets and strings and decoded one by one;
// later messages replace the keys of earlier ones, and of these only
// "error" counts, so only the last "error" is kept. Any other status makes
// it the text of an error, kept whole up to the bound.
class PullBody : public platform::io::Writer {
 public:
  void SetStatus(int status) { messages_ = status < 400 && !IsRedirect(status); }

  platform::Result<size_t> Write(std::string_view data) override {
    if (!messages_) {
      if (data.size() > kMaxEngineAnswer - text_.size()) {
        return platform::Errorf("pull image: answer longer than {} bytes", kMaxEngineAnswer);
      }
      text_.append(data);
      return data.size();
    }
    for (char c : data) TRY(Take(c));
    return data.size();
  }

  // At the end of the stream: the error that the messages reported, if any.
  platform::Status Finish() {
    if (!text_.empty()) {
      if (depth_ > 0 || in_text_) {
        return platform::Error("pull image: unexpected end of the progress stream");
      }
      TRY(Message());
    }
    if (error_) return platform::Error(Plain(*error_));
    return platform::Ok();
  }

  const std::string& Text() const { return text_; }

 private:
  platform::Status Take(char c) {
    if (text_.empty() && IsSpace(c)) return platform::Ok();  // between messages
    if (!in_text_ && depth_ == 0 && !text_.empty() && (IsSpace(c) || c == ',')) {
      // The end of a bare number or word.
      TRY(Message());
      return c == ',' ? platform::Error("pull image: unexpected end of the progress stream")
                      : platform::Ok();
    }
    if (text_.size() == kMaxEngineAnswer) {
      return platform::Errorf("pull image: progress message longer than {} bytes",
                              kMaxEngineAnswer);
    }
    text_.push_back(c);
    if (in_text_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_text_ = false;
        if (depth_ == 0) return Message();
      }
      return platform::Ok();
    }
    if (c == '"') {
      in_text_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      if (--depth_ <= 0) return Message();
    }
    return platform::Ok();
  }

  platform::Status Message() {
    TRY(nlohmann::json msg,
        Wrap(platform::json::Parse(text_), "pull image: invalid progress message"));
    text_.clear();
    depth_ = 0;
    if (!msg.is_object()) {
      return platform::Error("pull image: a progress message is not an object");
    }
    if (auto it = msg.find("error"); it != msg.end()) error_ = std::move(*it);
    return platform::Ok();
  }

  bool messages_ = false;
  std::string text_;  // the message being read, or the error's text
  int depth_ = 0;
  bool in_text_ = false;
  bool escaped_ = false;
  std::optional<nlohmann::json> error_;
};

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
  PullBody body;
  auto on_head = [&](const platform::httpclient::Response& head,
                     std::optional<int64_t> /*length*/) -> platform::Status {
    body.SetStatus(head.status_code);
    return platform::Ok();
  };
  TRY(platform::httpclient::Response resp, http_.Stream(req, on_head, body));
  resp.body = body.Text();
  if (IsRedirect(resp.status_code)) return RedirectError(resp);
  if (resp.status_code == 404) return ErrNotFound();
  if (resp.status_code >= 400) return platform::Error(resp.body);
  return body.Finish();
}

}  // namespace castwick::dockerclient
