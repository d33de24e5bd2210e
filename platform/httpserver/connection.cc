/*
 * Turns each reported outcome of a socket or handler step into the next Action: a method checks
 * the phase and the call that is due, changes both, and returns what to do. A call that does not
 * match what is due gets a default Action, which is kNothing, and changes no state. Reading goes
 * through Advance, which maps the reader's step to a wait, a request for the handler or an error
 * answer. Answer fills out_ for writing, and Written or Close empties it.
 */
#include "platform/httpserver/connection.h"

#include <fmt/format.h>

namespace platform::httpserver {
namespace {

std::string_view Reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

Action Make(Action::Kind kind) {
  Action action;
  action.kind = kind;
  return action;
}

}  // namespace

std::string OkAnswer(const std::string& body, unsigned version, bool keep_alive, bool head_method) {
  // HTTP/1.1 keeps a connection unless told otherwise, HTTP/1.0 closes it
  // unless told otherwise: the answer says so only where it departs from that.
  std::string_view connection;
  if (version >= 11 && !keep_alive) connection = "Connection: close\r\n";
  if (version < 11 && keep_alive) connection = "Connection: keep-alive\r\n";
  // The version holds two digits, so 11 prints as 1.1. The connection line brings its own CRLF, so
  // an empty one leaves just the blank line. For HEAD the length is still that of the full body.
  return fmt::format(
      "HTTP/{}.{} 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
      "{}\r\n{}\r\n{}",
      version / 10, version % 10, body.size(), connection, head_method ? "" : body);
}

std::string ErrorAnswer(int status) {
  std::string body = fmt::format("{} {}", status, Reason(status));
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
      "close\r\nContent-Length: {}\r\n\r\n{}",
      body, body.size(), body);
}

ConnectionMachine::ConnectionMachine(ByteBudget* budget) : reader_(budget) {}

Action ConnectionMachine::Start() {
  if (phase_ != Phase::kReading || due_ != Due::kNone) return {};
  due_ = Due::kReadable;
  return Make(Action::Kind::kWaitReadable);
}

Action ConnectionMachine::Readable() {
  if (phase_ != Phase::kReading || due_ != Due::kReadable) return {};
  std::span<char> room = reader_.Room();
  if (room.empty()) return Advance();  // gives the reader's error
  due_ = Due::kReceived;
  Action action = Make(Action::Kind::kRead);
  action.room = room;
  return action;
}

Action ConnectionMachine::Received(size_t n) {
  if (phase_ != Phase::kReading || due_ != Due::kReceived) return {};
  // Zero bytes still go through Advance, which makes Readable due again; returning early would
  // leave Received due with no read under way.
  if (n > 0) reader_.Commit(n);
  return Advance();
}

Action ConnectionMachine::Ended() {
  if (phase_ == Phase::kClosed) return {};
  // While the handler holds the request no end is due, so the reply is still written to a client
  // that has closed only its sending side.
  bool due = (phase_ == Phase::kReading && (due_ == Due::kReadable || due_ == Due::kReceived)) ||
             (phase_ == Phase::kWriting && due_ == Due::kWritten);
  if (!due) return {};
  // A client that ended its side before a whole request gets no answer;
  // one whose answer could not be written has gone.
  return Close();
}

Action ConnectionMachine::Replied(const std::string& body) {
  if (phase_ != Phase::kWaiting || due_ != Due::kReply) return {};
  return Answer(OkAnswer(body, version_, keep_alive_, head_method_), !keep_alive_);
}

Action ConnectionMachine::Written() {
  if (phase_ != Phase::kWriting || due_ != Due::kWritten) return {};
  // Swapping frees the buffer, whose capacity Held counts; clear() may keep it.
  std::string().swap(out_);
  if (close_after_) return Close();
  phase_ = Phase::kReading;
  // Must come before Advance: until Resume, Next gives kMore, and a request already read would
  // wait for bytes that may never come.
  reader_.Resume();
  return Advance();  // a pipelined request may be read whole already
}

Action ConnectionMachine::Advance() {
  ReadStep step = reader_.Next();
  switch (step.kind) {
    case ReadStep::Kind::kMore:
      due_ = Due::kReadable;
      return Make(Action::Kind::kWaitReadable);
    case ReadStep::Kind::kRequest: {
      phase_ = Phase::kWaiting;
      due_ = Due::kReply;
      keep_alive_ = step.keep_alive;
      head_method_ = step.head_method;
      version_ = step.version;
      Action action = Make(Action::Kind::kHandle);
      action.request = std::move(step.request);
      return action;
    }
    case ReadStep::Kind::kError:
      break;
  }
  return Answer(ErrorAnswer(step.status), true);
}

Action ConnectionMachine::Answer(std::string text, bool close_after) {
  phase_ = Phase::kWriting;
  due_ = Due::kWritten;
  out_ = std::move(text);
  close_after_ = close_after;
  Action action = Make(Action::Kind::kWrite);
  // Taken after the move, because the view must point into out_ and not into the local text.
  action.out = out_;
  return action;
}

Action ConnectionMachine::Close() {
  phase_ = Phase::kClosed;
  due_ = Due::kNone;
  std::string().swap(out_);
  return Make(Action::Kind::kClose);
}

}  // namespace platform::httpserver
