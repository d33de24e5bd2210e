// A throw-away machine for the daemon's system tests: a folder whose bin/
// holds the scripted guest commands (guest.sh) and links to the few real
// programs the daemon may run, so that nothing else on this machine can be
// reached through the search path. Each test process also gets a network
// namespace of its own, so the daemon's port 8080 is private to it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test/support/temp_dir.h"

namespace hushgate::systemtest {

enum class Init { kSystemd, kOpenRC };

class ScriptedGuest {
 public:
  explicit ScriptedGuest(Init init = Init::kSystemd);
  ~ScriptedGuest();
  ScriptedGuest(const ScriptedGuest&) = delete;
  ScriptedGuest& operator=(const ScriptedGuest&) = delete;

  const std::string& Dir() const { return dir_.path(); }
  std::string Bin() const { return dir_.path() + "/bin"; }
  std::string Work() const { return dir_.path() + "/work"; }

  void AddContainer(const std::string& id, const std::string& ns, const std::string& state);
  std::map<std::string, std::string> Containers() const;
  std::string Kubelet() const;         // "active" or "inactive"
  std::string KubeletEnabled() const;  // "enabled" or "disabled"
  void SetKubelet(const std::string& state);
  bool MarkerExists() const;
  // Every command line run, in order.
  std::vector<std::string> Log() const;
  void ClearLog();
  // The next `count` command lines that begin with `prefix` fail.
  void FailNext(const std::string& prefix, int count, int exit_code,
                const std::string& stderr_text);
  // The next command line that begins with `prefix` waits until Release.
  void HoldNext(const std::string& prefix);
  // Lets the held command go on; false when none came to wait within 20 s.
  bool Release();
  // The soft descriptor limit that the last command started with.
  std::string CommandFileLimit() const;

 private:
  test::support::TempDir dir_;
};

// Moves this process into a network namespace of its own with loopback up.
// Returns an empty text, or why that was not possible.
std::string EnterPrivateNetwork();

}  // namespace hushgate::systemtest
