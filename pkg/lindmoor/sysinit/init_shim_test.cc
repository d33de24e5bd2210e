#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/sysinit/openrc.h"
#include "test/support/fake_runner.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"

namespace lindmoor::sysinit {
namespace {

namespace fs = std::filesystem;
using test::support::FakeRunner;
using test::support::ReadFile;
using test::support::TempDir;

std::string ReadAsset(assets::CopyableFile& f) {
  std::string text;
  char buf[1024];
  while (true) {
    auto n = f.Read(std::span<char>(buf, sizeof buf));
    if (!n || *n == 0) return text;
    text.append(buf, *n);
  }
}

struct Ran {
  int status = -1;
  std::string output;
};

// Runs a shell command line made of fixed parts and test-chosen paths.
Ran RunShell(const std::string& command) {
  Ran ran;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return ran;
  char buf[512];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) ran.output.append(buf, n);
  int status = pclose(p);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

class InitShimTest : public testing::Test {
 protected:
  FakeRunner runner_;
  OpenRC openrc_{runner_};
};

TEST_F(InitShimTest, GivesTheWrapperThenTheInitScript) {
  Init();
  auto files = openrc_.GenerateInitShim("kubelet", "/var/lib/lindmoor/binaries/kubelet",
                                        "/etc/systemd/system/kubelet.service");
  ASSERT_TRUE(files) << files.error().Text();
  ASSERT_EQ(files->size(), 2u);
  assets::CopyableFile& wrapper = *(*files)[0];
  assets::CopyableFile& script = *(*files)[1];
  EXPECT_EQ(wrapper.GetTargetPath(), "/var/lib/lindmoor/openrc-restart-wrapper.sh");
  EXPECT_EQ(script.GetTargetPath(), "/etc/init.d/kubelet");
  EXPECT_EQ(wrapper.GetPermissions(), "0755");
  EXPECT_EQ(script.GetPermissions(), "0755");
  EXPECT_EQ(wrapper.GetSourcePath(), "memory");

  // The wrapper is the script file of the source tree, byte for byte.
  fs::path here = fs::path(__FILE__).parent_path();
  EXPECT_EQ(ReadAsset(wrapper), ReadFile(here / "openrc_restart_wrapper.sh"));

  std::string text = ReadAsset(script);
  EXPECT_THAT(text, testing::StartsWith("#!/bin/bash\n"));
  EXPECT_THAT(text, testing::HasSubstr("readonly NAME=\"kubelet\"\n"
                                       "readonly RESTART_WRAPPER=\"/var/lib/lindmoor/"
                                       "openrc-restart-wrapper.sh\"\n"
                                       "readonly UNIT_PATH=\"/etc/systemd/system/"
                                       "kubelet.service\"\n"));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("{{")));
  EXPECT_TRUE(runner_.Calls().empty());
}

TEST_F(InitShimTest, TheScriptsAreValidBashAndTheScriptShowsItsUsage) {
  auto files = openrc_.GenerateInitShim("crio", "", "/etc/systemd/system/crio.service");
  ASSERT_TRUE(files);
  TempDir dir;
  fs::path wrapper = dir.path() + "/wrapper.sh";
  fs::path script = dir.path() + "/crio";
  std::ofstream(wrapper, std::ios::binary) << ReadAsset(*(*files)[0]);
  std::ofstream(script, std::ios::binary) << ReadAsset(*(*files)[1]);

  EXPECT_EQ(RunShell("bash -n '" + wrapper.string() + "' 2>&1").status, 0);
  EXPECT_EQ(RunShell("bash -n '" + script.string() + "' 2>&1").status, 0);
  Ran usage = RunShell("bash '" + script.string() + "' bogus 2>&1");
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.output, "Usage: crio {start|stop|restart|status}\n");
}

TEST_F(InitShimTest, TheWrapperRunsEveryExecStartLineInTheForeground) {
  TempDir dir;
  fs::path out = dir.path() + "/out";
  fs::path unit = dir.path() + "/demo.service";
  // The empty ExecStart= of a drop-in must do nothing; "exit" ends the
  // wrapper's loop from inside the evaluated command.
  std::ofstream(unit) << "[Unit]\nDescription=demo\n[Service]\nExecStart=\n"
                      << "ExecStart=echo \"ran with=sign\" > '" << out.string() << "'; exit 7\n";
  fs::path here = fs::path(__FILE__).parent_path();
  Ran ran = RunShell("bash '" + (here / "openrc_restart_wrapper.sh").string() + "' '" +
                     unit.string() + "' 2>&1");
  EXPECT_EQ(ran.status, 7) << ran.output;
  EXPECT_EQ(ReadFile(out), "ran with=sign\n");
}

TEST_F(InitShimTest, RefusesValuesTheScriptCannotCarry) {
  struct Case {
    std::string svc;
    std::string unit;
  };
  const std::string unit = "/etc/systemd/system/x.service";
  std::vector<Case> refused = {
      {"a$b", unit},  {"a`b", unit},           {"a\"b", unit}, {"a\\b", unit},
      {"a\nb", unit}, {"a&b", unit},           {"a<b", unit},  {"a'b", unit},
      {"x/y", unit},  {"../x", unit},          {".", unit},    {"..", unit},
      {"", unit},     {"x", "/etc/$(reboot)"}, {"x", "/a\rb"}, {"x", "/a&b"},
  };
  for (const Case& c : refused) {
    auto files = openrc_.GenerateInitShim(c.svc, "", c.unit);
    EXPECT_FALSE(files) << c.svc << " " << c.unit;
  }
  EXPECT_EQ(openrc_.GenerateInitShim("x$y", "", unit).error().Text(),
            "refusing service name \"x$y\": \"$\" cannot be written into the init script "
            "unchanged");
  EXPECT_EQ(openrc_.GenerateInitShim("..", "", unit).error().Text(),
            "refusing service name \"..\": it must name a file in /etc/init.d");
  EXPECT_EQ(openrc_.GenerateInitShim("x", "", "/a\nb").error().Text(),
            "refusing unit path \"/a\\nb\": \"\\n\" cannot be written into the init script "
            "unchanged");
  // Plain names and paths pass unchanged, dots and dashes included.
  auto ok = openrc_.GenerateInitShim("cri-docker.socket", "", "/lib/systemd/system/a_b-1.service");
  ASSERT_TRUE(ok);
  EXPECT_THAT(ReadAsset(*(*ok)[1]),
              testing::HasSubstr("UNIT_PATH=\"/lib/systemd/system/a_b-1.service\""));
}

}  // namespace
}  // namespace lindmoor::sysinit
