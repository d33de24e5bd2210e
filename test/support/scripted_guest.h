// A scripted guest for code that reaches a machine through its driver: a
// stand-in `ssh` program put first on the search path, which the external SSH
// client runs as it runs the real one. Each command line it is given is
// recorded; the first rule whose text occurs in the line gives the answer
// (standard output and exit status); a line that no rule matches succeeds with
// no output.
//
//   ScriptedGuest guest;
//   guest.On("cat /etc/os-release", "ID=debian\n");
//   guest.On("docker --version", "", 127).Times(1);
//
// The guest changes PATH for the life of the object and puts the SSH client
// kind back to "external"; use one at a time, from one thread.
#pragma once

#include <string>
#include <vector>

#include "test/support/temp_dir.h"

namespace test::support {

class ScriptedGuest {
 public:
  class Rule {
   public:
    // Stops matching after `n` uses.
    Rule& Times(int n);

   private:
    friend class ScriptedGuest;
    explicit Rule(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
  };

  ScriptedGuest();
  ~ScriptedGuest();
  ScriptedGuest(const ScriptedGuest&) = delete;
  ScriptedGuest& operator=(const ScriptedGuest&) = delete;

  // Rules are tried in the order they were added. `match` is one line.
  Rule On(const std::string& match, const std::string& out, int status = 0);
  // The command lines run so far, in order.
  std::vector<std::string> Commands() const;
  // The host directory the guest's files are in (for rules that write there).
  const std::string& Dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_path_;
  int rules_ = 0;
};

}  // namespace test::support
