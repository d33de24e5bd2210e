// A driver whose answers are its fields, for tests of the code that reaches
// machines through drivers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libcastwick/drivers/driver.h"

namespace test::support {

// Getters read the public fields on each call, so a test may change an answer between two calls.
// The actions, from Create to Stop, report success and touch no field: after Stop, GetState still
// gives whatever machine_state holds, kRunning by default.
class FakeDriver : public castwick::drivers::Driver {
 public:
  // Answers both GetIP and GetSSHHostname; being a Result, it can be set to an error, which makes
  // both fail alike.
  platform::Result<std::string> host = std::string("192.168.49.2");
  platform::Result<int> port = 22;
  std::string key;
  std::string user = "docker";
  platform::Result<castwick::state::State> machine_state = castwick::state::State::kRunning;

  platform::Status Create() override { return platform::Ok(); }
  std::string DriverName() const override { return "fake"; }
  std::vector<std::shared_ptr<castwick::cwkflag::Flag>> GetCreateFlags() const override {
    return {};
  }
  platform::Result<std::string> GetIP() override { return host; }
  std::string GetMachineName() const override { return "fake"; }
  platform::Result<std::string> GetSSHHostname() override { return host; }
  std::string GetSSHKeyPath() const override { return key; }
  platform::Result<int> GetSSHPort() override { return port; }
  std::string GetSSHUsername() const override { return user; }
  platform::Result<castwick::state::State> GetState() override { return machine_state; }
  // Fails whatever `host` holds, so code under test that needs an engine URL takes its error path.
  platform::Result<std::string> GetURL() override { return platform::Error("no engine"); }
  platform::Status Kill() override { return platform::Ok(); }
  platform::Status PreCreateCheck() override { return platform::Ok(); }
  platform::Status Remove() override { return platform::Ok(); }
  platform::Status Restart() override { return platform::Ok(); }
  // The options are ignored; a test sets the fields directly instead.
  platform::Status SetConfigFromFlags(const castwick::drivers::DriverOptions&) override {
    return platform::Ok();
  }
  platform::Status Start() override { return platform::Ok(); }
  platform::Status Stop() override { return platform::Ok(); }
};

}  // namespace test::support
