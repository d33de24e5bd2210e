/*
 * Computes each shared value at most once, in a function-local static, and hands out const
 * references to it; the language makes concurrent first calls wait for that one initialization.
 * The version list and the image table are two halves of one embedded text, parsed by Table, where
 * a failed read or parse ends the process instead of reaching the caller. Init only touches every
 * static early, so such a failure shows at start-up.
 */
#include "pkg/lindmoor/constants/constants.h"

#include <cstdlib>

#include "pkg/lindmoor/assets/target_path.h"
#include "pkg/lindmoor/constants/version_table.h"
#include "platform/embed/embed.h"
#include "platform/log/log.h"

HG_EMBEDDED_TABLE(constants_data);

namespace lindmoor::constants {
namespace {

const platform::embed::FileSet kData(hg_embed_constants_data);

// An unset HOME must be caught here, since building a std::string from a null pointer is
// undefined; unset and empty then look alike to callers.
std::string Home() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

[[noreturn]] void BrokenBuild(const platform::Error& e) {
  platform::log::Error("kubernetes version table: {}", e);
  // _Exit runs no destructors or exit handlers, so the message has to be flushed by hand.
  platform::log::Flush();
  std::_Exit(1);
}

const VersionTable& Table() {
  static const VersionTable table = [] {
    auto text = kData.ReadFile("kubernetes_versions.txt");
    if (!text) BrokenBuild(text.error());
    auto parsed = ParseVersionTable(*text);
    if (!parsed) BrokenBuild(parsed.error());
    return std::move(*parsed);
  }();
  return table;
}

}  // namespace

std::string LindpathUnder(std::string_view home) { return assets::JoinPath(home, ".lindmoor"); }

std::string KubeconfigUnder(std::string_view home) {
  return assets::JoinPath(assets::JoinPath(home, ".kube"), "config");
}

const std::string& DefaultLindpath() {
  // HOME is read on the first call only; later changes to the environment do not move the path.
  static const std::string path = LindpathUnder(Home());
  return path;
}

const std::string& KubeconfigPath() {
  static const std::string path = KubeconfigUnder(Home());
  return path;
}

const std::map<std::string, std::vector<std::string>>& ImageRepositories() {
  static const std::map<std::string, std::vector<std::string>> repos = {
      {"global", {""}},
      {"cn", {std::string(AliyunMirror)}},
  };
  return repos;
}

const std::string& KubeadmYamlPath() {
  static const std::string path = assets::JoinPath("/var/tmp/lindmoor", "kubeadm.yaml");
  return path;
}

const KubeadmImageTable& KubeadmImages() { return Table().images; }

const std::vector<std::string>& ValidKubernetesVersions() { return Table().versions; }

void Init() {
  (void)DefaultLindpath();
  (void)KubeconfigPath();
  (void)ImageRepositories();
  (void)KubeadmYamlPath();
  (void)Table();
}

}  // namespace lindmoor::constants
