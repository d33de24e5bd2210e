// The life of one connection, apart from its socket and its thread: what it
// does next, one thing at a time. It reads a whole request, then waits for
// the handler's reply, then writes the answer, then reads again; an error in
// what the client sent is answered and closes the connection. It never reads
// while an answer is pending or being written, so nothing it finds can
// overlap an answer.
//
// A driver (the server's socket code, or the fuzz target's scripted socket)
// asks Start for the first action, does that action and reports its outcome
// with the one call that belongs to it, which gives the next action.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/httpserver/reader.h"
#include "platform/httpserver/server.h"

namespace platform::httpserver {

struct Action {
  enum class Kind {
    kNothing,       // nothing to do (a reply for a connection that is closed)
    kWaitReadable,  // wait until the socket is readable, then Readable()
    kRead,          // read into `room` without blocking, then Received() or Ended()
    kHandle,        // give `request` to the handler; its reply goes to Replied()
    kWrite,         // write all of `out`, then Written() or Ended()
    kClose,         // close the socket: the connection is over
  };
  Kind kind = Kind::kNothing;
  std::span<char> room;
  // Owned by the machine, unchanged until Written or Ended.
  std::string_view out;
  Request request;
};

class ConnectionMachine {
 public:
  // `budget` as for RequestReader.
  explicit ConnectionMachine(ByteBudget* budget = nullptr);

  Action Start();
  // The socket is readable.
  Action Readable();
  // After kRead: n bytes came into the room, or none yet (n is 0).
  Action Received(size_t n);
  // After kRead or kWrite, or while waiting to read: the client ended its
  // side or the socket failed.
  Action Ended();
  // The handler's reply to the request of the last kHandle. Any other call is
  // out of turn and gives kNothing.
  Action Replied(const std::string& body);
  // After kWrite: all of `out` went out.
  Action Written();
  // The driver failed: the connection is over, whatever is due.
  void Abort() { (void)Close(); }

  bool Closed() const { return phase_ == Phase::kClosed; }
  // The bytes the connection holds for reading and writing.
  size_t Held() const { return reader_.Held() + out_.capacity(); }

 private:
  enum class Phase { kReading, kWaiting, kWriting, kClosed };
  // The action that was given last, which names the call that is due.
  enum class Due { kNone, kReadable, kReceived, kReply, kWritten };

  Action Advance();
  Action Answer(std::string text, bool close_after);
  Action Close();

  RequestReader reader_;
  Phase phase_ = Phase::kReading;
  Due due_ = Due::kNone;
  std::string out_;
  bool close_after_ = false;
  bool keep_alive_ = false;
  bool head_method_ = false;
  unsigned version_ = 11;
};

// The answer texts, for tests.
std::string OkAnswer(const std::string& body, unsigned version, bool keep_alive, bool head_method);
std::string ErrorAnswer(int status);

}  // namespace platform::httpserver
