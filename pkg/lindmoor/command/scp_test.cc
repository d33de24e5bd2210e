#include "pkg/lindmoor/command/scp.h"

#include <gtest/gtest.h>

namespace lindmoor::command {
namespace {

TEST(RemoteLine, EachArgumentStaysOneWordAndPlainOnesStayAsTheyAre) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"stat", "-c", "%s %y", "/etc/x"}, "stat -c '%s %y' /etc/x"},
           {{"sudo", "systemctl", "restart", "kubelet.service"},
            "sudo systemctl restart kubelet.service"},
           {{"echo", ""}, "echo ''"},
           {{"echo", "#not", "a comment"}, "echo '#not' 'a comment'"},
           {{"echo", "it's"}, "echo 'it'\\''s'"},
           {{"echo", "$(reboot)", "a;b"}, "echo '$(reboot)' 'a;b'"},
       }) {
    EXPECT_EQ(RemoteLine(c.args), c.want);
  }
}

TEST(SinkHeader, FormatsTheLineAndRefusesWhatWouldBreakIt) {
  auto ok = SinkHeader("0640", 1234, "kubelet.conf");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "C0640 1234 kubelet.conf\n");
  EXPECT_EQ(*SinkHeader("0644", 0, "empty"), "C0644 0 empty\n");
  // Whatever the text's width, scp reads four digits.
  for (auto [perm, want] :
       std::vector<std::pair<std::string, std::string>>{{"644", "C0644 1 f\n"},
                                                        {"0", "C0000 1 f\n"},
                                                        {"00644", "C0644 1 f\n"},
                                                        {"4755", "C4755 1 f\n"}}) {
    EXPECT_EQ(SinkHeader(perm, 1, "f").value_or("refused"), want) << perm;
  }
  for (auto [perm, name] : std::vector<std::pair<std::string, std::string>>{
           {"0644", "a\nC0777 1 evil"},
           {"0644", "a\rb"},
           {"0644", "../x"},
           {"0644", ""},
           {"0644", ".."},
           {"644x", "ok"},
           {"", "ok"},
           {"10000", "ok"},
           {"0o644", "ok"},
           {"0644 1 x\n", "ok"},
       }) {
    EXPECT_FALSE(SinkHeader(perm, 1, name)) << perm << " " << name;
  }
}

TEST(ParseSourceHeader, ReadsTheFileLineAndRefusesOthers) {
  auto h = ParseSourceHeader("C0644 12 hosts\n");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->mode, "0644");
  EXPECT_EQ(h->size, 12);
  EXPECT_EQ(h->name, "hosts");

  auto warn = ParseSourceHeader("\x01scp: x: No such file\n");
  ASSERT_FALSE(warn);
  EXPECT_EQ(warn.error().Text().rfind("unexpected: [1 115 99 112", 0), 0u) << warn.error().Text();
  for (std::string bad : {"", "C0644\n", "C0644 x hosts\n", "C0644 -5 hosts\n", "C0644 12\n"}) {
    EXPECT_FALSE(ParseSourceHeader(bad)) << bad;
  }
}

}  // namespace
}  // namespace lindmoor::command
