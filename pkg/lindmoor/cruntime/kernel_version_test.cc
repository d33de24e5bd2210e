/*
 * Feeds the kernel check scripted uname and sort output. No sorting takes place here: the tests
 * cover the script that is built and how its answer is read.
 */
#include "pkg/lindmoor/cruntime/kernel_version.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using test::support::FakeRunner;

TEST(CheckKernelCompatibilityTest, ComparesWithSortAndQuotesTheKernelsText) {
  struct Case {
    std::string uname;
    std::string kernel_word;  // as it goes into the script
    std::string sorted;
    bool ok;
  };
  // The last kernel text contains a command substitution and must appear in single quotes, so that
  // the shell echoes it instead of running it. Plain versions need no quotes.
  const std::vector<Case> cases = {
      {"5.11\n", "5.11", "5.11\n", true},
      {"5.11.0-1025-generic\n", "5.11.0-1025-generic", "5.11\n", true},
      {"5.4.0\n", "5.4.0", "5.4.0\n", false},
      {"5.4 $(reboot)\n", "'5.4 $(reboot)'", "5.11\n", true},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.Expect({"uname", "-r"}).Stdout(c.uname);
    runner.Expect({"sh", "-euc", "(echo " + c.kernel_word + "; echo 5.11) | sort -V | head -n1"})
        .Stdout(c.sorted);
    platform::Status st = CheckKernelCompatibility(runner, 5, 11);
    EXPECT_EQ(st.has_value(), c.ok) << c.uname;
    if (!c.ok) {
      EXPECT_EQ(st.error().Text(), "service \"kernel\" version is 5.4.0. Required: 5.11");
      // Callers can get at the record itself, not just its text.
      ASSERT_NE(st.error().As<ErrServiceVersion>(), nullptr);
    }
  }
  FakeRunner failing;
  // When uname fails, its error comes back unchanged and no sort command is run.
  failing.Expect({"uname", "-r"}).Exit(1);
  EXPECT_EQ(CheckKernelCompatibility(failing, 5, 13).error().Text(),
            "uname -r: exit status 1\nstdout:\n\nstderr:\n");
}

}  // namespace
}  // namespace lindmoor::cruntime
