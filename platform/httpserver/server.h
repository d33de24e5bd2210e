// A small HTTP/1.1 server with one handler for every method and path.
//
// It has no time-outs: a silent connection stays open as long as its client
// keeps it, and never delays another client, since all connections share one
// thread that only waits on the kernel. Keep-alive, pipelining, HTTP/1.0 and
// HEAD are served; a connection reads a whole request (its body read and
// thrown away), waits for the handler's reply and writes the answer, one at a
// time. A head over 1 MiB is answered 431, a body over 16 MiB 413 and a
// malformed request 400, and each ends that connection alone; nothing a
// client sends throws past it. What unfinished heads hold together is
// bounded (Options), and a silent or idle connection holds no read buffer.
// At the descriptor limit the server stops accepting (it keeps descriptors
// in reserve for the program's own work); waiting clients stay in the listen
// queue, and are taken as connections close. The server keeps serving
// however long every connection waits for its reply.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/errors/error.h"

namespace platform::httpserver {

struct Request {
  std::string method;
  std::string target;
};

// Answers the request with status 200 and this body. It may be called from
// any thread, once; a reply for a client that has gone is dropped.
using Reply = std::function<void(std::string body)>;
// Called on the server's thread for each request; must not block.
using Handler = std::function<void(const Request&, Reply)>;

struct Options {
  // Descriptors kept free for the program beside the connections.
  int reserved_descriptors = 64;
  // Bytes that unfinished heads and chunk framing may hold across all
  // connections, beyond a few KiB each; a head that finds it spent is
  // answered 431.
  size_t buffer_budget = size_t{64} << 20;
};

// Listens on host:port and serves until the listener fails; returns only with
// that error. `on_listening` runs once the port is bound, with its number (port 0 picks one).
Status ListenAndServe(const std::string& host, int port, Handler handler, Options options = {},
                      const std::function<void(int port)>& on_listening = {});

}  // namespace platform::httpserver
