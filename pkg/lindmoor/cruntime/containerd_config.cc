/*
 * Rewrites containerd's config.toml with a series of sed commands and writes a hosts.toml for each
 * insecure registry. generateContainerdConfig first computes the pause image and calls
 * registryHostFile for every entry, so that a refused value stops the work before the machine is
 * touched. It then runs the edits in turn and finally sends each host file through base64 to tee.
 * The edits are written to be repeatable, since enabling the runtime again runs them on an already
 * edited file.
 */
#include "pkg/lindmoor/cruntime/containerd_config.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/lindmoor/cruntime/old_cni_config.h"
#include "pkg/lindmoor/cruntime/pause_image.h"
#include "pkg/lindmoor/cruntime/run_tool.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"
#include "platform/tmpl/template.h"

namespace lindmoor::cruntime {
namespace {

constexpr const char* kConfigPath = "/etc/containerd/config.toml";
constexpr const char* kCertsDir = "/etc/containerd/certs.d";

// Standard base64 with padding, so that the file's text reaches tee
// through the shell as letters and digits alone.
std::string Base64(const std::string& data) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((data.size() + 2) / 3));
  for (size_t i = 0; i < data.size(); i += 3) {
    // Packs up to three bytes into 24 bits and reads them back as four 6-bit indexes. The cast
    // through unsigned char keeps bytes above 127 from being sign-extended over their neighbours.
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (i + 1 < data.size())
      n |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // Missing bytes become padding: the single byte "r" (0x72) gives indexes 28 and 32, hence
    // "cg==".
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  // std::equal reads as many characters from s as the prefix has, so a shorter s must be ruled out
  // first.
  if (s.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

platform::Result<RegistryHostFile> registryHostFile(const std::string& entry) {
  RegistryHostFile f;
  std::string address;
  if (StartsWithFold(entry, "http://") || StartsWithFold(entry, "https://")) {
    address = entry.substr(entry.find("//") + 2);
    f.Server = entry;
  } else {
    address = entry;
    f.Server = "http://" + entry;
  }
  // The address names a directory below certs.d: it is cleaned as a path,
  // and an element ".." or nothing left is refused.
  std::vector<std::string> elements;
  size_t start = 0;
  // With "<=" an empty address or a trailing slash gives one last empty element, which is skipped.
  // "reg.example/sub/" yields "reg.example" and "sub", and start then passes the end.
  while (start <= address.size()) {
    size_t slash = address.find('/', start);
    if (slash == std::string::npos) slash = address.size();
    std::string e = address.substr(start, slash - start);
    start = slash + 1;
    if (e.empty() || e == ".") continue;
    // Refused outright and not resolved, so even "a/../b", which would stay inside, fails.
    if (e == "..") {
      return platform::Errorf("refusing insecure registry {}: its address leads out of {}",
                              platform::text::Quote(entry), kCertsDir);
    }
    elements.push_back(std::move(e));
  }
  if (elements.empty()) {
    return platform::Errorf("refusing insecure registry {}: it names no registry",
                            platform::text::Quote(entry));
  }
  f.Dir = fmt::format("{}/{}", kCertsDir, fmt::join(elements, "/"));
  f.Path = f.Dir + "/hosts.toml";
  auto t = platform::tmpl::Template::Parse(
      "hosts.toml",
      "server = \"{{.InsecureRegistry -}}\"\n\n[host.\"{{.InsecureRegistry -}}\"]\n  skip_verify = "
      "true\n",
      {.html = true, .funcs = {}});
  if (!t) return platform::Error::Wrap("unable to parse insecure registry template", t.error());
  auto text = t->Execute(nlohmann::json{{"InsecureRegistry", f.Server}});
  if (!text)
    return platform::Error::Wrap("unable to create insecure registry template", text.error());
  f.Content = std::move(*text);
  return f;
}

platform::Status generateContainerdConfig(CommandRunner& r, const std::string& imageRepository,
                                          const platform::semver::Version& kubernetes,
                                          const std::string& cgroupDriver,
                                          const std::vector<std::string>& insecureRegistry,
                                          bool inUserNamespace) {
  // Every outside value is checked before the first edit runs.
  TRY(std::string pause, pauseImage(kubernetes, imageRepository));
  std::vector<RegistryHostFile> hosts;
  for (const std::string& entry : insecureRegistry) {
    TRY(RegistryHostFile f, registryHostFile(entry));
    hosts.push_back(std::move(f));
  }

  // The captured blanks keep the line's indentation. sed rewrites a line that exists and succeeds
  // without change when there is none, so these edits never add a missing key.
  TRY(editConfig(
      r,
      fmt::format("sudo sed -i -r 's|^( *)sandbox_image = .*$|\\1sandbox_image = {}|' {}",
                  platform::text::Quote(pause), kConfigPath),
      "update sandbox_image"));
  // fmt prints a bool as true or false, which is also how TOML writes it.
  TRY(editConfig(
      r,
      fmt::format("sudo sed -i -r 's|^( *)restrict_oom_score_adj = .*$|\\1restrict_oom_score_adj "
                  "= {}|' {}",
                  inUserNamespace, kConfigPath),
      "update restrict_oom_score_adj"));
  std::string driver = cgroupDriver;
  if (driver.empty()) {
    platform::log::Warning(
        "unable to configure containerd to use unknown cgroup driver, will use default {} instead",
        platform::text::Quote("systemd"));
    driver = "systemd";
  }
  platform::log::Info("configuring containerd to use {} as cgroup driver...",
                      platform::text::Quote(driver));
  // Any driver other than "systemd" writes false, which selects cgroupfs.
  TRY(editConfig(
      r,
      fmt::format("sudo sed -i -r 's|^( *)SystemdCgroup = .*$|\\1SystemdCgroup = {}|g' {}",
                  driver == "systemd", kConfigPath),
      "configuring SystemdCgroup"));
  TRY(editConfig(
      r,
      fmt::format("sudo sed -i 's|\"io.containerd.runtime.v1.linux\"|\"io.containerd.runc.v2\"|g' "
                  "{}",
                  kConfigPath),
      "configuring io.containerd.runtime version"));
  // The match is case-sensitive, so the SystemdCgroup line set above survives.
  TRY(editConfig(r, fmt::format("sudo sed -i '/systemd_cgroup/d' {}", kConfigPath),
                 "removing deprecated systemd_cgroup param"));
  TRY(editConfig(
      r,
      fmt::format("sudo sed -i 's|\"io.containerd.runc.v1\"|\"io.containerd.runc.v2\"|g' {}",
                  kConfigPath),
      "configuring io.containerd.runc version"));
  removeOldCNIConfig(r);
  TRY(editConfig(r,
                 fmt::format("sudo sed -i -r 's|^( *)conf_dir = .*$|\\1conf_dir = {}|g' {}",
                             platform::text::Quote("/etc/cni/net.d"), kConfigPath),
                 "update conf_dir"));
  // By semver order 1.22.0-rc.0 is below 1.22.0 and does not get this setting.
  if (kubernetes >= platform::semver::Version{1, 22, 0, {}, {}}) {
    // Deleting first keeps the key single when the edits run again; a second copy in the same
    // table would be invalid TOML.
    TRY(editConfig(
        r, fmt::format("sudo sed -i '/^ *enable_unprivileged_ports = .*/d' {}", kConfigPath),
        "removing enable_unprivileged_ports"));
    // Puts the key right below the table's header, two blanks deeper: a header indented by 2 gives
    // a key indented by 4. The closing bracket in the pattern keeps subtables such as the one
    // ending in .cni from matching.
    TRY(editConfig(
        r,
        fmt::format("sudo sed -i -r 's|^( *)\\[plugins.\"io.containerd.grpc.v1.cri\"\\]|&\\n\\1  "
                    "enable_unprivileged_ports = true|' {}",
                    kConfigPath),
        "configuring enable_unprivileged_ports"));
  }
  for (const RegistryHostFile& f : hosts) {
    // tee runs under sudo because a plain redirection would be opened by the calling shell without
    // root's rights. The paths are shell-quoted as they contain the registry's address.
    std::string script = fmt::format(
        "sudo mkdir -p {} && printf %s \"{}\" | base64 -d | sudo tee {}",
        platform::shell::Quote(f.Dir), Base64(f.Content), platform::shell::Quote(f.Path));
    TRY(platform::Wrap(
        r.RunCmd(platform::process::MakeCommand("/bin/bash", {"-c", script})).ToResult(),
        "unable to generate insecure registry cfg"));
  }
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
