#include "libcastwick/ssh/client.h"

#include <fstream>
#include <sstream>

#include "libcastwick/log/log.h"
#include "libcastwick/ssh/external_client.h"
#include "libcastwick/ssh/native_client.h"
#include "platform/process/command.h"

namespace castwick::ssh {

// The kind that SetDefaultClient set (client_type.cc).
ClientType& defaultClientType();

namespace {

platform::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::ErrnoError(fmt::format("open {}", path), errno);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return platform::ErrnoError(fmt::format("read {}", path), errno);
  return s.str();
}

}  // namespace

platform::Result<platform::ssh::ClientConfig> NewNativeConfig(const std::string& user,
                                                              const Auth& auth) {
  platform::ssh::ClientConfig config;
  config.user = user;
  for (const auto& path : auth.Keys) {
    TRY(std::string text, ReadFile(path));
    TRY(auto key, platform::ssh::ParsePrivateKey(text));
    config.auth.push_back(platform::ssh::AuthMethod{std::move(key), std::nullopt});
  }
  for (const auto& p : auth.Passwords) {
    config.auth.push_back(platform::ssh::AuthMethod{nullptr, p});
  }
  return config;
}

platform::Result<std::unique_ptr<Client>> NewClient(const std::string& user,
                                                    const std::string& host, int port,
                                                    const Auth& auth) {
  auto ssh = platform::process::MakeCommand("ssh");
  if (ssh.path.empty()) {
    log::Debugf("{}", "no ssh program found, using the in-process client");
    auto c = NewNativeClient(user, host, port, auth);
    if (c) log::Debugf("{}", (*c)->Describe());
    return c;
  }
  if (defaultClientType() == kNative) {
    log::Debugf("{}", "Using SSH client type: native");
    auto c = NewNativeClient(user, host, port, auth);
    if (c) log::Debugf("{}", (*c)->Describe());
    return c;
  }
  log::Debugf("{}", "Using SSH client type: external");
  TRY(auto c, NewExternalClient(ssh.path, user, host, port, auth));
  log::Debugf("{}", c->Describe());
  return std::unique_ptr<Client>(std::move(c));
}

}  // namespace castwick::ssh
