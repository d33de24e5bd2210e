// The wait until the engine listens on its port.
#include <chrono>

#include <re2/re2.h>

#include "libcastwick/cwkutils/wait.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/steps.h"

namespace castwick::provision {

bool matchNetstatOut(const std::string& pattern, std::string_view text) {
  RE2 re(pattern, RE2::Quiet);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (!re.ok()) {
      log::Warnf("Regex warning: {}", re.error());
      continue;
    }
    if (RE2::PartialMatch(line, re)) return true;
  }
  return false;
}

std::function<bool()> checkDaemonUp(Provisioner& p, int port) {
  // The port, white space, then a peer column that holds a colon.
  std::string pattern = fmt::format(R"(:{}\s+.*:.*)", port);
  return [&p, pattern] {
    auto out = p.SSHCommand("if ! type netstat 1>/dev/null; then ss -tln; else netstat -tln; fi");
    if (!out) {
      log::Warnf("Error running SSH command: {}", out.error().Text());
      return false;
    }
    return matchNetstatOut(pattern, *out);
  };
}

platform::Status WaitForDocker(Provisioner& p, int port) {
  auto waited = cwkutils::WaitForSpecific(checkDaemonUp(p, port), 10, std::chrono::seconds(3));
  if (!waited) return ErrDaemonAvailable(std::move(waited).error());
  return platform::Ok();
}

}  // namespace castwick::provision
