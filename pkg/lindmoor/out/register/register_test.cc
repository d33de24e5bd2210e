#include "pkg/lindmoor/out/register/register.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "settings.h"
#include "test/support/temp_dir.h"

namespace lindmoor::out::register_ {
namespace {

using Json = nlohmann::json;

std::vector<Json> Lines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    out_ = std::make_shared<platform::io::StringWriter>();
    SetOutput(out_);
    int n = 0;
    SetUUIDSource([n]() mutable { return "id-" + std::to_string(++n); });
  }
  void TearDown() override {
    CloseEventFile();
    SetOutput(nullptr);
    SetUUIDSource(nullptr);
    Init();
  }
  std::shared_ptr<platform::io::StringWriter> out_;
};

TEST_F(Events, StepEventIsACloudEventWithThePositionInItsFlow) {
  Reg().SetStep(std::string(Stopping), std::string(PowerOff));
  PrintStep("  Powering off \"node\" ...\n");
  std::vector<Json> lines = Lines(out_->Text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].dump(),
            Json::parse(fmt::format(R"({{
      "specversion": "1.0", "id": "id-1", "source": "{}", "type": "{}.step",
      "datacontenttype": "application/json",
      "data": {{"totalsteps": "2", "currentstep": "1", "message": "Powering off \"node\" ...",
               "name": "PowerOff"}}}})",
                                    settings::kDocsSite, settings::kEventNamespace))
                .dump());
  // Attributes in the order of the CloudEvents attribute list.
  EXPECT_TRUE(out_->Text().starts_with(R"({"specversion":"1.0","id":"id-1","source":)"));
}

TEST_F(Events, StepPositionsOutsideARegisteredFlow) {
  auto cap = platform::log::CaptureDiagnostic();
  Log none = NewStep("x");
  EXPECT_EQ(none.data.at("totalsteps"), "-1");
  EXPECT_EQ(none.data.at("currentstep"), "");
  EXPECT_EQ(none.data.at("name"), "");

  Reg().SetStep("Nonesuch", "x");
  EXPECT_EQ(NewStep("x").data.at("currentstep"), "unknown");

  Reg().SetStep(std::string(Pausing), "Sleeping");
  EXPECT_EQ(NewStep("x").data.at("currentstep"), "");
  ASSERT_EQ(cap.sink().Texts().size(), 1u);
  EXPECT_EQ(
      cap.sink().Texts()[0],
      "\"Sleeping\" was not found within the registered steps for \"Pausing\": [Pausing Done]");
}

TEST_F(Events, DataKeysOfEveryEvent) {
  Reg().SetStep(std::string(InitialSetup), std::string(PreparingKubernetes));
  struct {
    Log log;
    const char* type;
    std::map<std::string, std::string> data;
  } cases[] = {
      {NewDownload("kubelet"),
       ".download",
       {{"totalsteps", "19"}, {"currentstep", "11"}, {"artifact", "kubelet"}}},
      {NewDownloadProgress("kubelet", "0.50"),
       ".download.progress",
       {{"totalsteps", "19"},
        {"currentstep", "11"},
        {"progress", "0.50"},
        {"artifact", "kubelet"}}},
      {NewInfo(" note \n"), ".info", {{"message", "note"}}},
      {NewError("\tbad\n"), ".error", {{"message", "bad"}}},
      {NewErrorExitCode(" Exiting due to X \n", 80, {{{"name", " GUEST_PAUSE\n"}, {"url", ""}}}),
       ".error",
       {{"message", "Exiting due to X"}, {"exitcode", "80"}, {"name", "GUEST_PAUSE"}, {"url", ""}}},
      {NewErrorExitCode("m", 80, {{{"message", "given"}}, {{"exitcode", "1"}}}),
       ".error",
       {{"message", "given"}, {"exitcode", "1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.log.Type(), std::string(settings::kEventNamespace) + c.type);
    EXPECT_EQ(c.log.data, c.data) << c.type;
  }
}

TEST_F(Events, RecordingGoesOnlyToTheEventFile) {
  // Without an event file nothing is written and no task starts.
  int before = RecordTasksStarted();
  RecordStep("quiet");
  RecordError("quiet");
  EXPECT_EQ(RecordTasksStarted(), before);
  EXPECT_EQ(out_->Text(), "");

  test::support::TempDir dir;
  std::string path = dir.Write("events", "");
  ASSERT_TRUE(OpenEventFile(path));
  RecordStep("recorded");
  PrintDownloadProgress("a", "0.1");  // printed, never recorded
  PrintError("printed and recorded");
  WaitForRecords();
  CloseEventFile();
  EXPECT_EQ(RecordTasksStarted(), before + 1);

  std::vector<Json> printed = Lines(out_->Text());
  ASSERT_EQ(printed.size(), 2u);
  std::ifstream in(path);
  std::stringstream file;
  file << in.rdbuf();
  std::vector<Json> recorded = Lines(file.str());
  ASSERT_EQ(recorded.size(), 2u);
  std::multiset<std::string> messages;
  for (const Json& j : recorded) messages.insert(j["data"]["message"].get<std::string>());
  EXPECT_EQ(messages, (std::multiset<std::string>{"recorded", "printed and recorded"}));
  // The printed and the recorded copy of one event are the same event.
  for (const Json& j : recorded) {
    if (j["data"]["message"] == "printed and recorded") {
      EXPECT_EQ(j, printed[1]);
    }
  }
}

TEST(RandomID, IsAVersionFourUUID) {
  std::string a = RandomID();
  std::string b = RandomID();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[8], '-');
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

}  // namespace
}  // namespace lindmoor::out::register_
