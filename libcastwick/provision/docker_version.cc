// The version of the guest's engine, as its command line reports it.
#include <sstream>
#include <vector>

#include "libcastwick/provision/steps.h"
#include "platform/text/quote.h"

namespace castwick::provision {

platform::Result<std::string> DockerClientVersion(SSHCommander& c) {
  TRY(std::string out, c.SSHCommand("docker --version"));
  // "Docker version 19.03.1, build 74b1e89"
  std::istringstream words(out);
  std::vector<std::string> w;
  for (std::string word; words >> word && w.size() < 3;) w.push_back(word);
  if (w.size() < 3 || w[0] != "Docker" || w[1] != "version") {
    return platform::Errorf("DockerClientVersion: cannot parse version string from {}",
                            platform::text::Quote(out));
  }
  std::string version = w[2];
  while (!version.empty() && version.back() == ',') version.pop_back();
  return version;
}

}  // namespace castwick::provision
