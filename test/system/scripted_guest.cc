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

namespace hushgate::systemtest {
namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::string& path, const std::string& text, bool append = false) {
  std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

ScriptedGuest::ScriptedGuest(Init init) {
  char tmpl[] = "/tmp/hushgate-guest-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  fs::create_directories(Bin());
  fs::create_directories(Work());
  fs::create_directories(dir_ + "/state");
  Write(dir_ + "/state/containers", "");
  Write(dir_ + "/state/log", "");
  Write(dir_ + "/state/failures", "");
  SetKubelet("active");
  Write(dir_ + "/state/kubelet.enabled", "enabled\n");

  const char* src = std::getenv("HUSHGATE_SOURCE_DIR");
  std::string guest = std::string(src ? src : HUSHGATE_SOURCE_DIR) + "/test/system/guest.sh";
  std::string stub =
      "#!/bin/bash\nSTATE='" + dir_ + "/state'\nFAKEBIN='" + Bin() + "'\nsource '" + guest + "'\n";
  Write(dir_ + "/fakeguest", stub);
  fs::permissions(dir_ + "/fakeguest", fs::perms::owner_all);
  std::vector<std::string> fakes = {"sudo", "docker", "crictl", "runc", "journalctl", "service"};
  if (init == Init::kSystemd) fakes.push_back("systemctl");
  for (const auto& f : fakes) fs::create_symlink(dir_ + "/fakeguest", Bin() + "/" + f);
  // The harmless real programs that the daemon and the scripts use.
  for (const char* real : {"touch", "rm", "awk", "grep", "cat", "bash", "sh", "printf"}) {
    for (const char* d : {"/usr/bin/", "/bin/"}) {
      std::string p = std::string(d) + real;
      if (access(p.c_str(), X_OK) == 0) {
        fs::create_symlink(p, Bin() + "/" + real);
        break;
      }
    }
  }
}

ScriptedGuest::~ScriptedGuest() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ScriptedGuest::AddContainer(const std::string& id, const std::string& ns,
                                 const std::string& state) {
  Write(dir_ + "/state/containers", id + " " + ns + " " + state + "\n", true);
}

std::map<std::string, std::string> ScriptedGuest::Containers() const {
  std::map<std::string, std::string> out;
  std::istringstream in(Read(dir_ + "/state/containers"));
  std::string id, ns, state;
  while (in >> id >> ns >> state) out[id] = state;
  return out;
}

std::string ScriptedGuest::Kubelet() const { return Trim(Read(dir_ + "/state/kubelet")); }
std::string ScriptedGuest::KubeletEnabled() const {
  return Trim(Read(dir_ + "/state/kubelet.enabled"));
}
void ScriptedGuest::SetKubelet(const std::string& state) {
  Write(dir_ + "/state/kubelet", state + "\n");
}
bool ScriptedGuest::MarkerExists() const { return fs::exists(Work() + "/paused"); }

std::vector<std::string> ScriptedGuest::Log() const {
  std::vector<std::string> out;
  std::istringstream in(Read(dir_ + "/state/log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void ScriptedGuest::ClearLog() { Write(dir_ + "/state/log", ""); }

void ScriptedGuest::FailNext(const std::string& prefix, int count, int exit_code,
                             const std::string& stderr_text) {
  Write(dir_ + "/state/failures",
        prefix + "|" + std::to_string(count) + "|" + std::to_string(exit_code) + "|" + stderr_text +
            "\n",
        true);
}

void ScriptedGuest::HoldNext(const std::string& prefix) {
  std::string fifo = dir_ + "/state/hold.fifo";
  if (!fs::exists(fifo) && mkfifo(fifo.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
  }
  Write(dir_ + "/state/hold", prefix);
}

bool ScriptedGuest::Release() {
  std::string fifo = dir_ + "/state/hold.fifo";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Opening the FIFO without blocking succeeds only once the held command
  // has it open for reading.
  int fd = -1;
  while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool ok = write(fd, "\n", 1) == 1;
  close(fd);
  return ok;
}

std::string ScriptedGuest::CommandFileLimit() const { return Trim(Read(dir_ + "/state/nofile")); }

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
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) why = std::string("SIOCSIFFLAGS: ") + strerror(errno);
  }
  close(fd);
  return why;
}

}  // namespace hushgate::systemtest
