/*
 * Turns the built-in CNI manifest files into templates. Each template accessor parses its text on
 * the first call and keeps the result in a function-local static, so later calls return the same
 * object; Init calls them all so that this happens up front.
 */
#include "pkg/lindmoor/cni/cni.h"

#include "platform/embed/embed.h"
#include "platform/log/log.h"
#include "platform/tmpl/must_parse.h"

HG_EMBEDDED_TABLE(cni_manifests);

namespace lindmoor::cni {
namespace {

const platform::embed::FileSet kFiles(hg_embed_cni_manifests);

std::string_view Text(std::string_view file) {
  auto text = kFiles.ReadFile(file);
  // The file names are constants here, so a failed read cannot be mended at run time; ending the
  // process keeps the dereference below from being reached.
  if (!text) platform::log::Fatal(text.error().Text());
  return *text;
}

}  // namespace

const platform::tmpl::Template& BridgeConf() {
  static const auto t = platform::tmpl::MustParse("bridge", Text("bridge.conflist.tmpl"));
  return t;
}

std::string_view CalicoYaml() { return Text("calico.yaml.tmpl"); }

const platform::tmpl::Template& CalicoTmpl() {
  static const auto t = platform::tmpl::MustParse("calico", CalicoYaml());
  return t;
}

std::string_view FlannelYaml() { return Text("flannel.yaml.tmpl"); }

const platform::tmpl::Template& FlannelTmpl() {
  static const auto t = platform::tmpl::MustParse("flannel", FlannelYaml());
  return t;
}

const platform::tmpl::Template& KindNetManifest() {
  static const auto t = platform::tmpl::MustParse("kindnet", Text("kindnet.yaml.tmpl"));
  return t;
}

void Init() {
  (void)BridgeConf();
  (void)CalicoTmpl();
  (void)FlannelTmpl();
  (void)KindNetManifest();
}

}  // namespace lindmoor::cni
