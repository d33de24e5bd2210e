// A scripted guest for tests of the provisioners: it stands behind the real
// commanders as an SSH client, records every command line in order and
// answers from rules. The commands that write files (the engine options, the
// certificates) are run by a real sh, with every absolute path given to sudo
// moved under a temporary root, so that a test sees the files as they land
// and a value that escapes its quoting really runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libcastwick/provision/commander.h"
#include "libcastwick/provision/generic.h"
#include "libcastwick/ssh/external_client.h"
#include "platform/io/io.h"
#include "platform/process/command.h"
#include "platform/process/process.h"
#include "platform/shell/quote.h"
#include "test/support/read_file.h"

namespace test::support {

class FakeGuest {
 public:
  struct Rule {
    std::string prefix;  // the command begins with this
    std::string output;
    bool fail = false;
  };

  explicit FakeGuest(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
  }

  // Answers commands that begin with `prefix`; the rule added last wins, so
  // that a test can override a fixture's answer.
  void Reply(std::string prefix, std::string output) {
    rules_.push_back({std::move(prefix), std::move(output), false});
  }
  void Fail(std::string prefix, std::string output = "") {
    rules_.push_back({std::move(prefix), std::move(output), true});
  }
  // Runs the commands that begin with `prefix` in the real shell as well,
  // for lines whose meaning is that of the programs they call (a pipeline's
  // status, a download). `env` is added to the shell's environment; a PATH
  // there is put before the usual one, for stand-ins.
  void Shelled(std::string prefix, std::vector<std::string> env = {}) {
    shelled_.push_back(std::move(prefix));
    for (auto& e : env) env_.push_back(std::move(e));
  }

  platform::Outcome<std::string> Run(const std::string& command, bool tty) {
    commands_.push_back(command);
    ttys_.push_back(tty);
    std::string output;
    if (WritesFiles(command) || IsShelled(command)) {
      auto ran = Shell(command);
      if (!ran.ok()) return ran;
      output = ran.value;
    }
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      const Rule& r = *it;
      if (command.rfind(r.prefix, 0) != 0) continue;
      if (r.fail) return {output + r.output, platform::Error("Process exited with status 1")};
      return {r.output, std::nullopt};
    }
    return {output, std::nullopt};
  }

  const std::vector<std::string>& Commands() const { return commands_; }
  // Whether each command ran with a pseudo-terminal asked for.
  const std::vector<bool>& Ttys() const { return ttys_; }
  const std::filesystem::path& Root() const { return root_; }
  // The bytes of a guest file written by a command.
  std::string File(const std::string& guest_path) const {
    return ReadFile(root_.string() + guest_path);
  }

  // A maker of clients that talk to this guest.
  castwick::provision::ClientMaker Maker() {
    return [this](castwick::drivers::Driver&)
               -> platform::Result<std::unique_ptr<castwick::ssh::Client>> {
      return std::unique_ptr<castwick::ssh::Client>(std::make_unique<Client>(*this));
    };
  }

  // Puts this guest behind the provisioner's commander, of the same kind.
  void Attach(castwick::provision::Provisioner& p) {
    auto& g = dynamic_cast<castwick::provision::GenericProvisioner&>(p);
    if (dynamic_cast<castwick::provision::RedHatSSHCommander*>(g.Commander.get()) != nullptr) {
      g.Commander = std::make_unique<castwick::provision::RedHatSSHCommander>(g.Driver, Maker());
    } else {
      g.Commander = std::make_unique<castwick::provision::GenericSSHCommander>(g.Driver, Maker());
    }
  }

 private:
  // An external client in form only: the Red Hat commander adds "-tt" to it.
  class Client : public castwick::ssh::ExternalClient {
   public:
    explicit Client(FakeGuest& guest) : castwick::ssh::ExternalClient({}, "ssh"), guest_(guest) {}
    platform::Outcome<std::string> Output(const std::string& command) override {
      bool tty = !BaseArgs.empty() && BaseArgs.back() == "-tt";
      return guest_.Run(command, tty);
    }

   private:
    FakeGuest& guest_;
  };

  bool IsShelled(const std::string& c) const {
    for (const std::string& p : shelled_) {
      if (c.rfind(p, 0) == 0) return true;
    }
    return false;
  }

  static bool WritesFiles(const std::string& c) {
    return c.rfind("sudo mkdir -p ", 0) == 0 || c.rfind("printf '%s' ", 0) == 0 ||
           c.rfind("sudo touch ", 0) == 0;
  }

  platform::Outcome<std::string> Shell(const std::string& command) {
    // sudo runs its command here, with absolute paths below the root.
    std::string script =
        "sudo() { c=$1; shift; n=$#; while [ $n -gt 0 ]; do a=$1; shift; "
        "case $a in /*) a=$ROOT$a;; esac; set -- \"$@\" \"$a\"; n=$((n-1)); done; "
        "\"$c\" \"$@\"; }\n"
        // The guest's service manager is never the host's: calls are only noted.
        "systemctl() { echo \"systemctl $*\" >> \"$ROOT/.systemctl\"; }\n" +
        command;
    platform::process::Command cmd = platform::process::MakeCommand("/bin/sh", {"-c", script});
    std::string path = "/usr/bin:/bin";
    std::vector<std::string> env = {"ROOT=" + root_.string()};
    for (const std::string& e : env_) {
      if (e.rfind("PATH=", 0) == 0) {
        path = e.substr(5).append(":").append(path);
      } else {
        env.push_back(e);
      }
    }
    env.push_back("PATH=" + path);
    cmd.env = std::move(env);
    auto out = std::make_shared<platform::io::StringWriter>();
    cmd.stdout_writer = out;
    auto r = platform::process::Run(std::move(cmd));
    if (!r) return {out->Text(), r.error()};
    return {out->Text(), std::nullopt};
  }

  std::filesystem::path root_;
  std::vector<Rule> rules_;
  std::vector<std::string> shelled_;
  std::vector<std::string> env_;
  std::vector<std::string> commands_;
  std::vector<bool> ttys_;
};

}  // namespace test::support
