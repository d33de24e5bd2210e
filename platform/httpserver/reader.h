// The reading of one connection's requests, apart from its socket: bytes go
// in as they arrive, in pieces of any size, and heads and message ends come
// out. The server drives one per connection; the fuzz target drives it alone.
//
// Only what the server answers with is kept of a head (method, target,
// version, keep-alive): fields are parsed and dropped, so no field is too
// large for anything, and bodies are thrown away as they come. Nothing
// thrown inside leaves it: bytes it cannot take give an error step.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/httpserver/server.h"

namespace platform::httpserver {

struct ReadStep {
  enum class Kind {
    kMore,   // nothing new: read more bytes into Room()
    kHead,   // a request's head, in `request`; its body follows
    kEnd,    // the request (head and body) is complete
    kError,  // the bytes cannot be taken: answer `status`, then close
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
  // The largest head taken; a larger one is answered 431.
  static constexpr size_t kHeadLimit = size_t{1} << 20;

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Where the next bytes from the client go, at least one byte long unless
  // the reader has failed; Commit says how many came.
  std::span<char> Room();
  void Commit(size_t n);

  // The next step that the committed bytes give. After kEnd it gives kMore
  // until Resume is called: a pipelined request is not read before the
  // answer to the one before it is out.
  ReadStep Next();
  void Resume();

  // The bytes held for the connection, for tests: small between requests.
  size_t Held() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform::httpserver
