/*
 * Drives RequestReader and ConnectionMachine with literal bytes and no socket, and checks the
 * statuses or actions that come back. The reader tests go through Feed, which plays the
 * connection's part: copy into Room, Commit, drain Next until kMore, and Resume after each
 * request. The tests of head size and line ends repeat their inputs in several piece sizes, so a
 * result that depends on where a read splits shows up. The machine test also makes calls out of
 * turn to see that they change nothing.
 */
#include "platform/httpserver/reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/httpserver/connection.h"

namespace platform::httpserver {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// What a reader gives for `input` sent in pieces of `piece` bytes (the first
// piece `first` bytes long, when given): the statuses of its steps, 200 for
// a request, stopping at the first error.
std::vector<int> Feed(RequestReader& reader, const std::string& input, size_t piece,
                      size_t first = 0) {
  std::vector<int> out;
  size_t off = 0;
  while (off < input.size()) {
    auto room = reader.Room();
    // Without this exit an empty room would make n zero, off would stay put and the loop would
    // never end.
    if (room.empty()) {
      ReadStep step = reader.Next();
      EXPECT_EQ(step.kind, ReadStep::Kind::kError) << "no room and no error";
      out.push_back(step.status);
      return out;
    }
    // An upper bound only: the room offered may be smaller, and then the piece is split further.
    size_t want = off == 0 && first > 0 ? first : piece;
    size_t n = std::min({room.size(), want, input.size() - off});
    std::copy_n(input.data() + off, n, room.data());
    reader.Commit(n);
    off += n;
    for (ReadStep step = reader.Next(); step.kind != ReadStep::Kind::kMore; step = reader.Next()) {
      if (step.kind == ReadStep::Kind::kError) {
        out.push_back(step.status);
        return out;
      }
      out.push_back(200);
      // Stands in for the answer having gone out. One piece may hold several requests, and without
      // this the next one would never be counted.
      reader.Resume();
    }
  }
  // Input that ends inside a request adds no status, so an unfinished head alone gives an empty
  // list.
  return out;
}

std::vector<int> Feed(const std::string& input, size_t piece = size_t{64} * 1024,
                      size_t first = 0) {
  // A fresh reader without a budget. The other overload leaves its reader's state in place, so a
  // later call can go on with the same request.
  RequestReader reader;
  return Feed(reader, input, piece, first);
}

// A head of exactly `length` bytes, its start line and empty line included.
std::string HeadOf(size_t length) {
  std::string start = "GET / HTTP/1.1\r\nX: ";
  std::string end = "\r\n\r\n";
  // The fixed parts take 19 and 4 bytes, so HeadOf(2000) has 1977 bytes of value. A length below
  // 23 would wrap the unsigned subtraction.
  return start + std::string(length - start.size() - end.size(), 'v') + end;
}

TEST(ReaderTest, TheHeadLimitCountsTheWholeHeadInAnyPieces) {
  const std::string start_line = "GET / HTTP/1.1\r\n";
  struct Case {
    const char* how;
    size_t piece;
    size_t first;
  };
  // A count that left out the 16 bytes of the start line, or began anew with each read, would let
  // the head of one byte too many through.
  for (const Case& c :
       {Case{"at once", kMiB + 64, 0}, Case{"in 64 KiB pieces", size_t{64} * 1024, 0},
        Case{"start line apart", size_t{64} * 1024, start_line.size()},
        Case{"a byte at a time at first", 1, 0}}) {
    EXPECT_EQ(Feed(HeadOf(RequestReader::kHeadLimit), c.piece, c.first), (std::vector<int>{200}))
        << c.how;
    EXPECT_EQ(Feed(HeadOf(RequestReader::kHeadLimit + 1), c.piece, c.first),
              (std::vector<int>{431}))
        << c.how;
  }
  // A head that never ends is refused once it is one byte past the limit.
  EXPECT_EQ(Feed("GET / HTTP/1.1\r\nX: " + std::string(2 * kMiB, 'v')), (std::vector<int>{431}));
}

TEST(ReaderTest, LineEndsAndFoldingAreChecked) {
  const std::string k3(3000, 'f');
  struct Case {
    std::string input;
    std::vector<int> want;
  };
  // Continuation lines, a bare LF and a bare CR are refused, while a tab inside a value is
  // allowed. The last input holds two requests, hence two statuses.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", {400}},
      {"GET / HTTP/1.1\r\nX: " + k3 + "\r\n\t" + k3 + "\r\n\r\n", {400}},
      {"GET / HTTP/1.1\r\n folded-start: x\r\n\r\n", {400}},
      {"GET / HTTP/1.1\nHost: x\n\n", {400}},
      {"GET / HTTP/1.1\r\nHost: x\rY: z\r\n\r\n", {400}},
      {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'u') + "\r\n\r\n", {200}},
      {"GET / HTTP/1.1\r\nX: a b\t c\r\n\r\nGET / HTTP/1.0\r\n\r\n", {200, 200}},
  };
  for (const auto& c : cases) {
    // One-byte pieces put every CR and its LF in different reads; 65536 is more than the length of
    // any input here.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
      EXPECT_EQ(Feed(c.input, piece), c.want) << c.input.substr(0, 40) << " in " << piece;
    }
  }
}

TEST(ReaderTest, ChunkLinesTrailersAndBodiesHaveTheirBounds) {
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 64 KiB under the limit, which leaves room for the rest of the line; the next string is twice
  // the limit.
  const std::string near(RequestReader::kFrameLimit - size_t{64} * 1024, 'e');
  const std::string past(2 * kMiB, 'e');
  struct Case {
    const char* what;
    std::string input;
    std::vector<int> want;
  };
  // The line of zeros stands for a size of 1 and is refused for its length alone. The last size is
  // hexadecimal: 1000001 is 16777217, one more than kBodyLimit, and it is refused before any chunk
  // data is sent.
  const std::vector<Case> cases = {
      {"an extension within the bound", head + "1;" + near + "\r\nx\r\n0\r\n\r\n", {200}},
      {"an extension past it", head + "1;" + past + "\r\nx\r\n0\r\n\r\n", {400}},
      {"a size of many zeros", head + std::string(2 * kMiB, '0') + "1\r\nx\r\n0\r\n\r\n", {400}},
      {"a trailer within the bound", head + "0\r\nT: " + near + "\r\n\r\n", {200}},
      {"a trailer past it", head + "0\r\nT: " + past + "\r\n\r\n", {400}},
      {"a bad chunk size", head + "zz\r\n", {400}},
      {"a chunk larger than a body may be", head + "1000001\r\n", {413}},
  };
  for (const auto& c : cases) EXPECT_EQ(Feed(c.input), c.want) << c.what;

  // The GET behind the body shows that exactly n bytes were dropped: one too many or too few would
  // spoil its start line. Past the limit, 413 is the only status, since Feed stops at the first
  // error.
  auto sized = [](size_t n) {
    return "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" +
           std::string(n, 'b') + "GET / HTTP/1.1\r\n\r\n";
  };
  EXPECT_EQ(Feed(sized(RequestReader::kBodyLimit)), (std::vector<int>{200, 200}));
  EXPECT_EQ(Feed(sized(RequestReader::kBodyLimit + 1)), (std::vector<int>{413}));
}

TEST(ReaderTest, TheBudgetBoundsWhatAllReadersHoldTogether) {
  // Room for one head of 200 KiB but not for two, which is what the second reader runs into.
  ByteBudget budget(size_t{256} * 1024);
  const std::string unfinished = "GET / HTTP/1.1\r\nX: " + std::string(size_t{200} * 1024, 'a');
  RequestReader first(&budget);
  // The head has no end yet, so no status comes and the reader goes on holding its bytes, and
  // their charge, after Feed returns.
  EXPECT_EQ(Feed(first, unfinished, size_t{64} * 1024), std::vector<int>{});
  EXPECT_GT(budget.Held(), size_t{150} * 1024);
  // A second large head finds the budget spent; an ordinary one does not
  // need it.
  RequestReader second(&budget);
  EXPECT_EQ(Feed(second, unfinished, size_t{64} * 1024), (std::vector<int>{431}));
  RequestReader plain(&budget);
  EXPECT_EQ(Feed(plain, HeadOf(2000), size_t{64} * 1024), (std::vector<int>{200}));
  // What the first held comes back once it is done.
  EXPECT_EQ(Feed(first, "\r\n\r\n", size_t{64} * 1024), (std::vector<int>{200}));
  // The second reader still exists here, so this also shows that a reader that has failed keeps no
  // charge.
  EXPECT_EQ(budget.Held(), 0u);
  RequestReader third(&budget);
  EXPECT_EQ(Feed(third, unfinished + "\r\n\r\n", size_t{64} * 1024), (std::vector<int>{200}));
}

TEST(ConnectionMachineTest, AnErrorBehindARequestIsAnsweredAfterItsAnswer) {
  ConnectionMachine m;
  ASSERT_EQ(m.Start().kind, Action::Kind::kWaitReadable);
  Action a = m.Readable();
  ASSERT_EQ(a.kind, Action::Kind::kRead);
  const std::string in = "GET / HTTP/1.1\r\nHost: x\r\n\r\nnot http\r\n\r\n";
  // All 39 bytes go in with one Received, so the bad line is already in the reader while the
  // handler has the request.
  std::copy(in.begin(), in.end(), a.room.data());
  a = m.Received(in.size());
  ASSERT_EQ(a.kind, Action::Kind::kHandle);
  // Nothing is read, and no error answered, while the reply is pending.
  EXPECT_EQ(m.Readable().kind, Action::Kind::kNothing);
  EXPECT_EQ(m.Written().kind, Action::Kind::kNothing);
  a = m.Replied("allow");
  ASSERT_EQ(a.kind, Action::Kind::kWrite);
  EXPECT_EQ(a.out.substr(0, 15), "HTTP/1.1 200 OK");
  // A second reply must not replace the text that is being written, since a.out still points at
  // it.
  EXPECT_EQ(m.Replied("allow").kind, Action::Kind::kNothing);
  a = m.Written();
  // A write rather than a wait: Written resumes the reader, which finds the bad line without
  // another read.
  ASSERT_EQ(a.kind, Action::Kind::kWrite);
  EXPECT_EQ(a.out.substr(0, 12), "HTTP/1.1 400");
  EXPECT_EQ(m.Written().kind, Action::Kind::kClose);
  EXPECT_TRUE(m.Closed());
  EXPECT_EQ(m.Replied("late").kind, Action::Kind::kNothing);
}

TEST(ConnectionMachineTest, AnswersSayWhatTheyMust) {
  // Closing under 1.1 and keeping open under 1.0 both depart from the version's default, so each
  // text carries a Connection line.
  EXPECT_EQ(OkAnswer("allow", 11, false, false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
            "5\r\nConnection: close\r\n\r\nallow");
  EXPECT_EQ(OkAnswer("allow", 10, true, true),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
            "5\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(ErrorAnswer(431),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nConnection: close\r\nContent-Length: 35\r\n\r\n431 Request Header "
            "Fields Too Large");
}

}  // namespace
}  // namespace platform::httpserver
