// A connection of the server over a scripted socket: the client's bytes come
// in pieces, its replies, write outcomes, hang-ups and calls out of turn come
// at times, all drawn from the input's first bytes. Checked on every step:
// one action at a time, an answer's bytes unchanged until its write is done,
// one answer for each request, errors only as 400, 413 or 431 and followed
// by the close, nothing done after the close, and no step that neither
// advances nor fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/httpserver/connection.h"
#include "platform/httpserver/reader.h"

using platform::httpserver::Action;
using platform::httpserver::ByteBudget;
using platform::httpserver::ConnectionMachine;
using platform::httpserver::RequestReader;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Dice {
 public:
  explicit Dice(uint32_t seed) : state_(seed | 1u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  bool OneIn(uint32_t n) { return Next() % n == 0; }

 private:
  uint32_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seed = 1;
  if (size >= 4) {
    std::memcpy(&seed, data, 4);
    data += 4;
    size -= 4;
  }
  Dice dice(seed);
  // Now and then a small budget, so that its refusals are driven too.
  ByteBudget budget(dice.OneIn(4) ? 64 * 1024 : size_t{64} << 20);
  auto machine = std::make_unique<ConnectionMachine>(&budget);
  size_t off = 0;
  int requests = 0;
  int answers = 0;
  bool failed_answer = false;
  Action action = machine->Start();
  for (int steps = 0; steps < 1000000; steps++) {
    switch (action.kind) {
      case Action::Kind::kNothing:
        std::abort();  // every call in turn gives something to do
      case Action::Kind::kWaitReadable:
        Check(!failed_answer);
        if (off == size || dice.OneIn(500)) {
          action = machine->Ended();  // the client hangs up, or resets
          break;
        }
        action = machine->Readable();
        Check(action.kind == Action::Kind::kRead || action.kind == Action::Kind::kWrite);
        if (action.kind == Action::Kind::kRead) Check(!action.room.empty());
        break;
      case Action::Kind::kRead: {
        // Mostly small pieces, now and then as large as the room; sometimes
        // a wake-up with nothing to read.
        size_t piece = dice.OneIn(8) ? action.room.size() : dice.Next() % 64 + 1;
        if (dice.OneIn(50)) piece = 0;
        piece = std::min({piece, action.room.size(), size - off});
        std::memcpy(action.room.data(), data + off, piece);
        off += piece;
        action = machine->Received(piece);
        break;
      }
      case Action::Kind::kHandle:
        requests++;
        Check(requests == answers + 1);
        // While a reply is pending nothing else is due: calls out of turn
        // do nothing.
        if (dice.OneIn(4)) Check(machine->Written().kind == Action::Kind::kNothing);
        if (dice.OneIn(4)) Check(machine->Received(1).kind == Action::Kind::kNothing);
        if (dice.OneIn(200)) return 0;  // the reply never comes; dropped with the machine
        action = machine->Replied("allow");
        Check(action.kind == Action::Kind::kWrite);
        break;
      case Action::Kind::kWrite: {
        std::string copy(action.out);
        Check(copy.rfind("HTTP/1.", 0) == 0);
        bool ok = copy.compare(9, 3, "200") == 0;
        if (ok) {
          answers++;
          Check(answers == requests);
        } else {
          std::string status = copy.substr(9, 3);
          Check(status == "400" || status == "413" || status == "431");
          failed_answer = true;
        }
        // A second reply, or a wake-up, while the answer is being written
        // does nothing.
        if (dice.OneIn(3)) Check(machine->Replied("again").kind == Action::Kind::kNothing);
        if (dice.OneIn(3)) Check(machine->Readable().kind == Action::Kind::kNothing);
        Check(std::string(action.out) == copy);
        action = dice.OneIn(100) ? machine->Ended() : machine->Written();
        if (!ok) Check(action.kind == Action::Kind::kClose);
        break;
      }
      case Action::Kind::kClose:
        Check(machine->Closed());
        Check(machine->Replied("late").kind == Action::Kind::kNothing);
        Check(machine->Readable().kind == Action::Kind::kNothing);
        Check(machine->Written().kind == Action::Kind::kNothing);
        return 0;
    }
    // A connection never holds more than a head or frame and one read, and
    // the budget what its one reader took.
    Check(machine->Held() <= RequestReader::kHeadLimit + 2 * 64 * 1024);
    Check(budget.Held() <= machine->Held());
  }
  std::abort();  // a connection that never ends on finite input
}
