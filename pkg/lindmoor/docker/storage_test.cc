/*
 * Runs Storage against a scripted runner: the text given for each cat command plays the machine's
 * store at that moment, and the recorded calls show whether a merge was copied back and with what
 * content.
 */
#include "pkg/lindmoor/docker/storage.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "test/support/fake_runner.h"

namespace lindmoor::docker {
namespace {

using test::support::FakeRunner;

const std::vector<std::string> kCat = {"sudo", "cat",
                                       "/var/lib/docker/image/overlay2/repositories.json"};

// busybox is in both stores, so the second replaces it whole and busybox:1 and busybox:old vanish;
// mine is only in the first and stays. Calls 0 and 1 are the reads, call 2 the copy.
TEST(StorageTest, TheArchivesRepositoriesWinWholeAndTheOthersStay) {
  FakeRunner runner;
  runner.Expect(kCat).Stdout(
      R"({"Repositories":{"busybox":{"busybox:1":"sha256:a","busybox:old":"sha256:o"},)"
      R"("mine":{"mine:1":"sha256:m"}}})");
  runner.Expect(kCat).Stdout(R"({"Repositories":{"busybox":{"busybox:2":"sha256:b"}}})");
  runner.ExpectCopy("/var/lib/docker/image/overlay2/repositories.json");
  Storage s = NewStorage(&runner);
  ASSERT_TRUE(s.Save());
  ASSERT_TRUE(s.Save());
  ASSERT_TRUE(s.Update());
  std::vector<test::support::Call> calls = runner.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].permissions, "0644");
  EXPECT_EQ(
      calls[2].content,
      R"({"Repositories":{"busybox":{"busybox:2":"sha256:b"},"mine":{"mine:1":"sha256:m"}}})");
}

TEST(StorageTest, FewerThanTwoStoresWriteNothing) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  runner.Expect(kCat).Stderr("No such file or directory").Exit(1);
  runner.Expect(kCat).Exit(1);
  Storage none = NewStorage(&runner);
  ASSERT_TRUE(none.Save());
  ASSERT_TRUE(none.Save());
  EXPECT_TRUE(none.refStores().empty());
  EXPECT_TRUE(none.Update());
  EXPECT_THAT(log.sink().Texts(),
              testing::Contains(testing::StartsWith("repositories.json doesn't exist: ")));

  // The runner is the one used above, so the three calls counted below are the two failed reads
  // and this one.
  runner.Expect(kCat).Stdout(R"({"Repositories":{}})");
  Storage one = NewStorage(&runner);
  ASSERT_TRUE(one.Save());
  EXPECT_TRUE(one.Update());
  EXPECT_EQ(runner.Calls().size(), 3u);  // no copy
}

// The texts fail at different depths: no complete JSON, a top level that is no object, then a
// wrong type for the repositories, for one repository and for a digest.
TEST(StorageTest, MalformedStoresAreErrorsAndAddNothing) {
  for (std::string text : {"", "[]", "{\"Repositories\":[]}", "{\"Repositories\":{\"a\":3}}",
                           "{\"Repositories\":{\"a\":{\"a:1\":2}}}", "{\"Repositories\":{"}) {
    FakeRunner runner;
    runner.Expect(kCat).Stdout(text);
    Storage s = NewStorage(&runner);
    EXPECT_FALSE(s.Save()) << text;
    EXPECT_TRUE(s.refStores().empty());
  }
}

}  // namespace
}  // namespace lindmoor::docker
