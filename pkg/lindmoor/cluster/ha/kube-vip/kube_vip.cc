#include "pkg/lindmoor/cluster/ha/kube-vip/kube_vip.h"

#include "platform/embed/embed.h"
#include "platform/tmpl/must_parse.h"

HG_EMBEDDED_TABLE(kube_vip_manifest);

namespace lindmoor::cluster::ha::kube_vip {

const platform::tmpl::Template& KubeVipTemplate() {
  static const platform::embed::FileSet files(hg_embed_kube_vip_manifest);
  static const auto t = platform::tmpl::MustParseEmbedded(files, "kube-vip.yaml.tmpl", "kube-vip",
                                                          {.html = true, .funcs = {}});
  return t;
}

void Init() { (void)KubeVipTemplate(); }

}  // namespace lindmoor::cluster::ha::kube_vip
