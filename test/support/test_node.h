// A test node for the C++ tests that need a real peer (sshd, the engine):
// boots one with test/support/node/testnode, gives its process id and root,
// runs command lines in it, and ends it. The node also ends with the test
// process, however that ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace test::support {

class TestNode {
 public:
  TestNode() = default;
  ~TestNode() { Down(); }
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  // Why a node cannot be had here, or an empty text. Under CI=true the
  // caller fails instead of skipping.
  static std::string Unavailable() {
    if (::geteuid() != 0 || ::access("/proc/self/ns/net", R_OK) != 0) {
      return "node tests need root and namespaces";
    }
    if (std::getenv("HUSHGATE_SOURCE_DIR") == nullptr) return "HUSHGATE_SOURCE_DIR is not set";
    return "";
  }
  static bool InCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
  }

  // Runs a fixed command line of the test on the host; its standard output
  // without the final line ends.
  static std::string Sh(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");  // NOLINT(cert-env33-c): fixed test commands
    if (p == nullptr) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // `s` as one word of a POSIX shell command line.
  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

  // Boots the node; false when it did not come up.
  bool Up() {
    const char* source = std::getenv("HUSHGATE_SOURCE_DIR");
    if (source == nullptr) return false;
    testnode_ = std::string(source) + "/test/support/node/testnode";
    dir_ = Sh("mktemp -d /tmp/testnode.XXXXXX");
    if (dir_.empty() || Run("up " + dir_ + " " + std::to_string(::getpid()) + " >/dev/null") != 0) {
      return false;
    }
    pid_ = Sh(testnode_ + " pid " + dir_);
    return !pid_.empty();
  }

  void Down() {
    if (dir_.empty()) return;
    (void)Run("down " + dir_);
    dir_.clear();
  }

  const std::string& Pid() const { return pid_; }
  std::string Root() const { return "/proc/" + pid_ + "/root"; }
  const std::string& Dir() const { return dir_; }

  // Runs `cmd` (words for testnode exec) in the node; its exit status.
  int Exec(const std::string& cmd) const { return Run("exec " + dir_ + " " + cmd); }
  std::string Output(const std::string& cmd) const {
    return Sh(testnode_ + " exec " + dir_ + " " + cmd);
  }

  // Runs a shell command text in the node; its exit status.
  int Shell(const std::string& script) const { return Exec("sh -c " + Quote(script)); }

  // A registry on the node's loopback (127.0.0.1:5000), in place of the
  // packaged one, which listens on every address and asks for a password.
  bool StartRegistry() const {
    return Shell(
               "systemctl stop docker-registry.service && "
               "printf 'version: 0.1\\nstorage:\\n  filesystem:\\n    rootdirectory: "
               "/var/lib/test-registry\\nhttp:\\n  addr: 127.0.0.1:5000\\n' > "
               "/root/registry.yml && "
               "systemd-run -q --unit=test-registry docker-registry serve /root/registry.yml && "
               "for i in $(seq 100); do curl -sf http://127.0.0.1:5000/v2/ >/dev/null && exit 0; "
               "sleep 0.1; done; exit 1") == 0;
  }

  // Moves the calling thread into the node's network namespace, so that
  // 127.0.0.1 is the node's loopback.
  bool JoinNetwork() const {
    int fd = ::open(("/proc/" + pid_ + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
  }

 private:
  int Run(const std::string& args) const {
    return std::system((testnode_ + " " + args).c_str());  // NOLINT(cert-env33-c)
  }

  std::string testnode_, dir_, pid_;
};

}  // namespace test::support
