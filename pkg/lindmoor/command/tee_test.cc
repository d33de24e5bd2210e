#include "pkg/lindmoor/command/tee.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lindmoor::command {
namespace {

using platform::io::StringReader;
using platform::io::StringWriter;

struct Lines {
  std::mutex mu;
  std::vector<std::string> got;
  LogLine fn() {
    return [this](std::string_view l) {
      std::lock_guard<std::mutex> lock(mu);
      got.emplace_back(l);
    };
  }
};

TEST(TeePrefixTest, CopiesEveryByteAndLogsNonEmptyLines) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
  } cases[] = {
      {"ab\r\nc", {"> ab", "> c"}},
      {"one\ntwo\n", {"> one", "> two"}},
      {"\n\n\r", {}},
      {"progress 10%\rprogress 90%\r", {"> progress 10%", "> progress 90%"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    StringReader src(c.in);
    StringWriter dst;
    Lines lines;
    ASSERT_TRUE(teePrefix(OutPrefix, src, dst, lines.fn()));
    EXPECT_EQ(dst.Text(), c.in);
    EXPECT_EQ(lines.got, c.lines);
  }
}

class BrokenReader : public platform::io::Reader {
 public:
  platform::Result<size_t> Read(std::span<char> buf) override {
    if (sent_) return platform::Error("connection reset");
    sent_ = true;
    buf[0] = 'x';
    return size_t{1};
  }

 private:
  bool sent_ = false;
};

class FullWriter : public platform::io::Writer {
 public:
  platform::Result<size_t> Write(std::string_view) override {
    return platform::Error("no space left on device");
  }
};

TEST(TeePrefixTest, ReturnsReadAndWriteErrors) {
  BrokenReader broken;
  StringWriter dst;
  Lines lines;
  auto r = teePrefix(ErrPrefix, broken, dst, lines.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "connection reset");
  EXPECT_EQ(dst.Text(), "x");
  // What the stream gave before it broke is logged all the same.
  EXPECT_EQ(lines.got, std::vector<std::string>{"! x"});

  StringReader src("line\n");
  FullWriter full;
  auto w = teePrefix(ErrPrefix, src, full, lines.fn());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "no space left on device");
}

// Gives one line, then holds its stream open until released.
class HeldOpenReader : public platform::io::Reader {
 public:
  platform::Result<size_t> Read(std::span<char> buf) override {
    if (!sent_) {
      sent_ = true;
      buf[0] = 'a';
      buf[1] = '\n';
      return size_t{2};
    }
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
    return size_t{0};
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  bool sent_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(TeePrefixTest, AStreamHeldOpenDoesNotStopTheOtherOne) {
  HeldOpenReader held;
  StringWriter held_dst;
  Lines lines;
  std::atomic<bool> first_done{false};
  std::thread first([&] {
    EXPECT_TRUE(teePrefix(OutPrefix, held, held_dst, lines.fn()));
    first_done = true;
  });
  // Once the first tee has logged its line it waits inside its stream.
  while (true) {
    std::lock_guard<std::mutex> lock(lines.mu);
    if (!lines.got.empty()) break;
  }
  // Had the lock been held for the whole stream, this would wait for the
  // first stream to end.
  StringReader other("b\nc\n");
  StringWriter other_dst;
  ASSERT_TRUE(teePrefix(ErrPrefix, other, other_dst, lines.fn()));
  EXPECT_FALSE(first_done);
  held.Release();
  first.join();
  EXPECT_EQ(other_dst.Text(), "b\nc\n");
  EXPECT_EQ(lines.got, (std::vector<std::string>{"> a", "! b", "! c"}));
}

}  // namespace
}  // namespace lindmoor::command
