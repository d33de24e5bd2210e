/*
 * Gives access to the templates embedded in the program. Each accessor parses its template on its
 * first call, keeps it for the life of the process and returns the same object after that. Init
 * calls them all, so that a broken template ends the process there and not at a later use. The two
 * helpers differ in that the kubeadm templates also get printMapInOrder.
 */
#include "pkg/lindmoor/bootstrapper/bsutil/ktmpl/templates.h"

#include <string>
#include <string_view>

#include "pkg/lindmoor/bootstrapper/bsutil/ktmpl/print_map_in_order.h"
#include "platform/embed/embed.h"
#include "platform/tmpl/must_parse.h"

HG_EMBEDDED_TABLE(ktmpl_templates);

namespace lindmoor::bootstrapper::bsutil::ktmpl {
namespace {

const platform::embed::FileSet kFiles(hg_embed_ktmpl_templates);

platform::tmpl::Template Kubelet(std::string_view file, std::string name) {
  return platform::tmpl::MustParseEmbedded(kFiles, file, std::move(name));
}

// The version picks both the file and the name: "v1beta3" reads kubeadm_v1beta3.yaml.tmpl and
// names it configTmpl-v1beta3.
platform::tmpl::Template Kubeadm(std::string_view version) {
  platform::tmpl::Options options;
  // The key has to match the name that the template texts call.
  options.funcs.emplace("printMapInOrder", PrintMapInOrderFunc);
  return platform::tmpl::MustParseEmbedded(kFiles, "kubeadm_" + std::string(version) + ".yaml.tmpl",
                                           "configTmpl-" + std::string(version),
                                           std::move(options));
}

}  // namespace

const platform::tmpl::Template& KubeletSystemdTemplate() {
  static const auto t = Kubelet("kubelet_drop_in.conf.tmpl", "kubeletSystemdTemplate");
  return t;
}

const platform::tmpl::Template& KubeletServiceTemplate() {
  static const auto t = Kubelet("kubelet.service.tmpl", "kubeletServiceTemplate");
  return t;
}

const platform::tmpl::Template& V1Beta1() {
  static const auto t = Kubeadm("v1beta1");
  return t;
}

const platform::tmpl::Template& V1Beta2() {
  static const auto t = Kubeadm("v1beta2");
  return t;
}

const platform::tmpl::Template& V1Beta3() {
  static const auto t = Kubeadm("v1beta3");
  return t;
}

const platform::tmpl::Template& V1Beta4() {
  static const auto t = Kubeadm("v1beta4");
  return t;
}

void Init() {
  (void)KubeletSystemdTemplate();
  (void)KubeletServiceTemplate();
  (void)V1Beta1();
  (void)V1Beta2();
  (void)V1Beta3();
  (void)V1Beta4();
}

}  // namespace lindmoor::bootstrapper::bsutil::ktmpl
