// The reading of one connection's requests, apart from its socket: bytes go
// in as they arrive, in pieces of any size, and whole requests come out. The
// connection drives one; the fuzz target drives it through the connection.
//
// Only what the server answers with is kept of a head (method, target,
// version, keep-alive): fields are parsed and dropped, and bodies are thrown
// away as they come. A request comes out only once its body has been read, so
// that nothing is read while its answer is pending. Every limit is exact and
// every step either advances, fails, or offers room for the next read: bytes
// the reader cannot take give an error step, never a stall. Nothing thrown
// inside leaves it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/httpserver/server.h"

namespace platform::httpserver {

// The bytes that all readers of a server may hold together beyond what each
// holds for small requests. Used on the server's one thread only.
class ByteBudget {
 public:
  explicit ByteBudget(size_t limit) : limit_(limit) {}
  // Takes n bytes from the budget; false, and nothing taken, when too few are left.
  bool Take(size_t n) {
    if (n > limit_ - held_) return false;
    held_ += n;
    return true;
  }
  void Give(size_t n) { held_ -= n; }
  size_t Held() const { return held_; }

 private:
  size_t limit_;
  size_t held_ = 0;
};

struct ReadStep {
  enum class Kind {
    kMore,     // nothing new: read more bytes into Room()
    kRequest,  // a whole request, head and body, in `request`
    kError,    // the bytes cannot be taken: answer `status`, then close
  };
  Kind kind = Kind::kMore;
  Request request;
  bool keep_alive = false;
  bool head_method = false;  // HEAD: the answer has no body
  unsigned version = 11;
  int status = 0;
};

class RequestReader {
 public:
  // The largest head, from the first byte of its start line to the end of
  // the empty line that closes it; a larger one is answered 431.
  static constexpr size_t kHeadLimit = size_t{1} << 20;
  // The largest chunk-size line (with its extensions) and the largest
  // trailer of a chunked body; larger ones are answered 400.
  static constexpr size_t kFrameLimit = size_t{1} << 20;
  // The largest body, read and thrown away; a larger one is answered 413.
  static constexpr size_t kBodyLimit = size_t{16} << 20;
  // What a reader holds without asking the budget: enough for the heads of
  // ordinary clients, so that they are answered however full the budget is.
  static constexpr size_t kFreeBytes = size_t{8} * 1024;

  // `budget`, when given, is charged with what the reader holds beyond
  // kFreeBytes and must outlive it; a head or frame that the budget cannot
  // take is answered 431.
  explicit RequestReader(ByteBudget* budget = nullptr);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Where the next bytes from the client go. It is empty only when the
  // reader has failed, and Next then gives the error, or between a kRequest
  // and Resume, when nothing is to be read. Commit says how many of its
  // bytes came.
  std::span<char> Room();
  void Commit(size_t n);

  // The next step that the committed bytes give. After kRequest it gives
  // kMore until Resume is called: a pipelined request is not read before the
  // answer to the one before it is out.
  ReadStep Next();
  void Resume();

  // The bytes held for the connection: none while it has nothing unread.
  size_t Held() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform::httpserver
