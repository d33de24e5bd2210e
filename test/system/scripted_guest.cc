/*
 * Builds a temporary folder that stands in for a guest machine, and lets a test steer and inspect
 * it. The object keeps no guest state in memory: the setters write small text files under state/,
 * and the getters read them again on each call. The path of that folder is written into the stub
 * in bin/, which sources guest.sh, so both sides meet only through these files.
 * EnterPrivateNetwork is independent of the class and changes the calling process itself.
 */
#include "test/system/scripted_guest.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test/support/read_file.h"

namespace hushgate::systemtest {
namespace fs = std::filesystem;

namespace {

using test::support::ReadFile;

// Replaces the whole file unless append is set; the parent folder must already exist, since
// ofstream creates only the file.
void Write(const std::string& path, const std::string& text, bool append = false) {
  std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Strips trailing newlines and spaces only, so the stored "active\n" compares equal to "active".
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

ScriptedGuest::ScriptedGuest(Init init) {
  // Nothing below may run without the folder: its paths would be the root's.
  if (dir_.path().empty()) throw std::runtime_error("no temporary folder");
  fs::create_directories(Bin());
  fs::create_directories(Work());
  fs::create_directories(dir_.path() + "/state");
  Write(dir_.path() + "/state/containers", "");
  Write(dir_.path() + "/state/log", "");
  Write(dir_.path() + "/state/failures", "");
  SetKubelet("active");
  Write(dir_.path() + "/state/kubelet.enabled", "enabled\n");

  // The environment variable wins over the compiled-in macro of the same name.
  const char* src = std::getenv("HUSHGATE_SOURCE_DIR");
  std::string guest = std::string(src ? src : HUSHGATE_SOURCE_DIR) + "/test/system/guest.sh";
  std::string stub = "#!/bin/bash\nSTATE='" + dir_.path() + "/state'\nFAKEBIN='" + Bin() +
                     "'\nsource '" + guest + "'\n";
  Write(dir_.path() + "/fakeguest", stub);
  fs::permissions(dir_.path() + "/fakeguest", fs::perms::owner_all);
  std::vector<std::string> fakes = {"sudo", "docker", "crictl", "runc", "journalctl", "service"};
  if (init == Init::kSystemd) fakes.push_back("systemctl");
  // Every fake name links to the one stub, so only the name it is called by tells the commands
  // apart.
  for (const auto& f : fakes) fs::create_symlink(dir_.path() + "/fakeguest", Bin() + "/" + f);
  // The harmless real programs that the daemon and the scripts use.
  for (const char* real : {"touch", "rm", "awk", "grep", "cat", "bash", "sh", "printf"}) {
    for (const char* d : {"/usr/bin/", "/bin/"}) {
      std::string p = std::string(d) + real;
      // The first executable match wins, as a second link of the same name would throw. A program
      // found in neither folder gets no link.
      if (access(p.c_str(), X_OK) == 0) {
        fs::create_symlink(p, Bin() + "/" + real);
        break;
      }
    }
  }
}

ScriptedGuest::~ScriptedGuest() = default;

void ScriptedGuest::AddContainer(const std::string& id, const std::string& ns,
                                 const std::string& state) {
  // Fields are split at whitespace when read back, so none may be empty or contain a space.
  Write(dir_.path() + "/state/containers", id + " " + ns + " " + state + "\n", true);
}

// When an id was added twice, the later line decides its state.
std::map<std::string, std::string> ScriptedGuest::Containers() const {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFile(dir_.path() + "/state/containers"));
  std::string id, ns, state;
  while (in >> id >> ns >> state) out[id] = state;
  return out;
}

std::string ScriptedGuest::Kubelet() const {
  return Trim(ReadFile(dir_.path() + "/state/kubelet"));
}
std::string ScriptedGuest::KubeletEnabled() const {
  return Trim(ReadFile(dir_.path() + "/state/kubelet.enabled"));
}
void ScriptedGuest::SetKubelet(const std::string& state) {
  Write(dir_.path() + "/state/kubelet", state + "\n");
}
bool ScriptedGuest::MarkerExists() const { return fs::exists(Work() + "/paused"); }

std::vector<std::string> ScriptedGuest::Log() const {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(dir_.path() + "/state/log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void ScriptedGuest::ClearLog() { Write(dir_.path() + "/state/log", ""); }

void ScriptedGuest::FailNext(const std::string& prefix, int count, int exit_code,
                             const std::string& stderr_text) {
  // Rules add up across calls: FailNext("docker ps", 2, 1, "boom") appends "docker ps|2|1|boom".
  Write(dir_.path() + "/state/failures",
        prefix + "|" + std::to_string(count) + "|" + std::to_string(exit_code) + "|" + stderr_text +
            "\n",
        true);
}

// The FIFO is made before the hold file, so a command that sees the hold finds the FIFO in place.
// A later call reuses the FIFO and replaces the prefix.
void ScriptedGuest::HoldNext(const std::string& prefix) {
  std::string fifo = dir_.path() + "/state/hold.fifo";
  if (!fs::exists(fifo) && mkfifo(fifo.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
  }
  Write(dir_.path() + "/state/hold", prefix);
}

bool ScriptedGuest::Release() {
  std::string fifo = dir_.path() + "/state/hold.fifo";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Opening the FIFO without blocking succeeds only once the held command
  // has it open for reading.
  int fd = -1;
  while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    // ENXIO means that no reader has come yet, so it is retried every 5 ms until the deadline. Any
    // other error, such as a FIFO that was never made, returns false at once.
    if (errno != ENXIO || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool ok = write(fd, "\n", 1) == 1;
  close(fd);
  return ok;
}

std::string ScriptedGuest::CommandFileLimit() const {
  return Trim(ReadFile(dir_.path() + "/state/nofile"));
}

// unshare moves only the calling thread, so call this before starting others; it needs the
// privilege to create a network namespace.
std::string EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    why = std::string("SIOCGIFFLAGS: ") + strerror(errno);
  } else {
    // A new namespace starts with loopback down. The flags read above are kept and only IFF_UP is
    // added.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) why = std::string("SIOCSIFFLAGS: ") + strerror(errno);
  }
  close(fd);
  return why;
}

}  // namespace hushgate::systemtest
