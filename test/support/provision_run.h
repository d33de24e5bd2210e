// The fixture of whole provisioning runs against a scripted guest: an
// authority and a client certificate made once for the suite (RSA keys take a
// while), and for each test a folder of its own that holds the machine's
// folder and the guest's root, with a guest that has an engine and lists its
// port, under a fake clock.
#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "libcastwick/auth/options.h"
#include "libcastwick/engine/options.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/registry.h"
#include "platform/clock/clock.h"
#include "test/support/fake_guest.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"

namespace test::support {

class ProvisionRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    castwick::log::Init();
    castwick::provision::Init();
    certs_ = new TempDir;
    ASSERT_TRUE(MakeClientCerts(certs_->path()));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // Tests that run several cases call it again to start each afresh.
  void SetUp() override {
    dir_.Clear();
    std::filesystem::create_directories(dir_ / "machine");
    guest_ = std::make_unique<FakeGuest>(dir_ / "guest");
    guest_->Reply("docker --version", "Docker version 20.10.24, build 297e128\n");
    guest_->Reply("if ! type netstat", "tcp   LISTEN 0  128  0.0.0.0:2376  0.0.0.0:*\n");
  }

  // The suite's authority and client, and the machine's folder for the
  // server's files.
  castwick::auth::Options Auth() const { return RunAuth(certs_->path(), dir_ / "machine"); }
  // Engine options with one value of each kind that lands in the files.
  static castwick::engine::Options Engine() {
    castwick::engine::Options e;
    e.Labels = {"env=test"};
    e.RegistryMirror = {"https://mirror.example"};
    e.Env = {"HTTP_PROXY=http://proxy:3128"};
    e.ArbitraryFlags = {"debug"};
    e.InstallURL = "https://get.docker.com";
    return e;
  }

  static inline TempDir* certs_ = nullptr;
  TempDir dir_;
  std::unique_ptr<FakeGuest> guest_;
  platform::clock::FakeClock clock_;
  platform::clock::ScopedClock scoped_{clock_};
};

}  // namespace test::support
