// One connection to a real sshd shared by several threads, each running
// sessions of its own at random moments: output on both streams, input,
// exit statuses, deadlines, and commands that close their streams early. No
// session may wait for another's peer, and every result must be its own.
// Run under the thread sanitizer too.
#include "test/support/ssh_node.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/ssh/ssh.h"

namespace platform::ssh {
namespace {

test::support::SSHNode* node = nullptr;

std::unique_ptr<Connection> Dial() {
  std::ifstream in(node->key);
  std::string pem((std::istreambuf_iterator<char>(in)), {});
  auto key = ParsePrivateKey(pem);
  if (!key) return nullptr;
  ClientConfig config;
  // A plain user: the server kills such a login's commands at a deadline,
  // and refuses that for root, whose killed commands would go on holding
  // their sessions' places on the server.
  config.user = "plain";
  config.auth.push_back(AuthMethod{*key, std::nullopt});
  auto c = Connection::Dial("127.0.0.1", 22, config);
  return c ? std::move(*c) : nullptr;
}

// Counts what it is given and checks it against the text it was told to
// expect, piece by piece.
class Expect : public io::Writer {
 public:
  explicit Expect(std::string want = "") : want_(std::move(want)) {}
  Result<size_t> Write(std::string_view data) override {
    if (!want_.empty() && want_.compare(count, data.size(), data) != 0) ++wrong;
    count += data.size();
    return data.size();
  }
  size_t count = 0;
  int wrong = 0;

 private:
  std::string want_;
};

// One random session; empty when it went as it should, else what went wrong.
std::string OneRound(Connection& conn, std::mt19937& rng) {
  using Clock = std::chrono::steady_clock;
  auto session = conn.NewSession();
  if (!session) return "new session: " + session.error().Text();
  Session& s = **session;
  std::string pause = fmt::format("sleep 0.{:03d}", rng() % 80);
  switch (rng() % 5) {
    case 0: {  // much output on both streams, in either order
      size_t n = rng() % 400000, m = rng() % 400000;
      std::string line =
          fmt::format("{}; head -c {} /dev/zero; head -c {} /dev/zero >&2; {}", pause, n, m, pause);
      if (rng() % 2 == 0) {
        line = fmt::format("{}; head -c {} /dev/zero >&2; head -c {} /dev/zero", pause, m, n);
      }
      Expect out, err;
      if (auto st = s.Start(line); !st) return st.error().Text();
      if (auto st = s.Run(nullptr, &out, &err); !st) return line + ": " + st.error().Text();
      if (out.count != n || err.count != m) {
        return fmt::format("{}: {} and {} bytes", line, out.count, err.count);
      }
      return "";
    }
    case 1: {  // input through the window while output comes back
      std::string input;
      size_t k = rng() % 300000;
      for (size_t i = 0; i < k; ++i) input.push_back(static_cast<char>('a' + (i * 7 + k) % 26));
      io::StringReader in(input);
      Expect out(input);
      if (auto st = s.Start(pause + "; cat"); !st) return st.error().Text();
      if (auto st = s.Run(&in, &out, nullptr); !st) return "cat: " + st.error().Text();
      if (out.count != k || out.wrong != 0) return fmt::format("cat: {} of {} bytes", out.count, k);
      return "";
    }
    case 2: {  // its own exit status
      int code = static_cast<int>(rng() % 4);
      if (auto st = s.Start(fmt::format("{}; exit {}", pause, code)); !st) return st.error().Text();
      auto st = s.Run(nullptr, nullptr, nullptr);
      std::string got = st ? "" : st.error().Text();
      std::string want = code == 0 ? "" : fmt::format("exit status {}", code);
      return got == want ? "" : fmt::format("exit {}: {}", code, got);
    }
    case 3: {  // a deadline in the middle of the command
      auto limit = std::chrono::milliseconds(50 + rng() % 250);
      if (auto st = s.Start("sleep 5"); !st) return st.error().Text();
      auto begin = Clock::now();
      auto st = s.Run(nullptr, nullptr, nullptr, clock::After(clock::Get().Now(), limit));
      auto took = Clock::now() - begin;
      if (st || st.error().Text().rfind("signal: KILL", 0) != 0) {
        return "deadline: " + (st ? std::string("success") : st.error().Text());
      }
      if (took > limit + std::chrono::milliseconds(3500)) return "deadline: too late";
      return "";
    }
    default: {  // streams closed long before the end
      if (auto st = s.Start(fmt::format("echo x; exec >&- 2>&-; {}; exit 3", pause)); !st) {
        return st.error().Text();
      }
      Expect out("x\n");
      auto st = s.Run(nullptr, &out, nullptr);
      std::string got = st ? "" : st.error().Text();
      if (got != "exit status 3" || out.count != 2) return "closed streams: " + got;
      return "";
    }
  }
}

TEST(SSHConnectionNodeTest, ThreadsShareOneConnectionAtRandomMoments) {
  if (!node->skip.empty()) GTEST_SKIP() << node->skip;
  auto conn = Dial();
  ASSERT_NE(conn, nullptr);
  const unsigned seed = std::random_device()();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  constexpr int kThreads = 6;
  constexpr int kRounds = 12;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(seed + static_cast<unsigned>(t));
      for (int i = 0; i < kRounds && failures[t].empty(); ++i) {
        // Threads start their rounds at moments of their own.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
        failures[t] = OneRound(*conn, rng);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace platform::ssh

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  platform::ssh::node = new test::support::SSHNode(
      "ssh",
      "useradd -m -p '*' plain && mkdir ~plain/.ssh && "
      "cp /root/.ssh/authorized_keys ~plain/.ssh && chown -R plain: ~plain/.ssh");
  ::testing::AddGlobalTestEnvironment(platform::ssh::node);
  return RUN_ALL_TESTS();
}
