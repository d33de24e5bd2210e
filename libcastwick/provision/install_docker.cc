// The engine install script, run only when it arrived whole over verified TLS.
#include "libcastwick/provision/steps.h"
#include "platform/shell/quote.h"

namespace castwick::provision {

platform::Status installDockerGeneric(Provisioner& p, const std::string& url) {
  // curl refuses any scheme but https, also on redirects, verifies the
  // server's certificate, fails on an error status and on a body cut short;
  // the script lands in a file of its own and runs only after that.
  std::string command = fmt::format(
      "if ! type docker; then (f=$(mktemp) || exit 1; "
      "curl --proto =https --proto-redir =https -fsSL -o \"$f\" {} && sh \"$f\"; "
      "rc=$?; rm -f \"$f\"; exit $rc); fi",
      platform::shell::Quote(url));
  if (auto out = p.SSHCommand(command); !out) {
    // The command's error carries its output; the output alone is empty on
    // failure.
    return platform::Errorf("error installing docker: {}", out.error().Text());
  }
  return platform::Ok();
}

}  // namespace castwick::provision
