/*
 * Checks the built-in tables against written-out values, so a change to an option, its order or a
 * path has to be made here too.
 */
#include "pkg/lindmoor/bootstrapper/bsutil/bsutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lindmoor::bootstrapper::bsutil {
namespace {

using ::testing::ElementsAre;

TEST(VersionedExtraOpts, AdmissionPluginsAndVersionBounds) {
  const auto& opts = VersionedExtraOpts();
  // The checks below index the list by position, so a wrong size stops the test before they read
  // past its end.
  ASSERT_EQ(opts.size(), 7u);
  EXPECT_EQ(opts[3].Option.String(),
            "apiserver.enable-admission-plugins=NamespaceLifecycle,LimitRanger,ServiceAccount,"
            "DefaultStorageClass,DefaultTolerationSeconds,NodeRestriction,"
            "MutatingAdmissionWebhook,ValidatingAdmissionWebhook,ResourceQuota");
  EXPECT_EQ(opts[1].Option.String(), "kubelet.config=/var/lib/kubelet/config.yaml");
  const platform::semver::Version zero;
  // A zero UpTo is no bound, so none of the options stops applying at some newer version.
  for (const auto& o : opts) EXPECT_EQ(o.UpTo, zero) << o.Option.String();
  EXPECT_EQ(opts[2].From, zero);
  EXPECT_EQ(opts[3].From.String(), "1.14.0-alpha.0");
  // The pre-release bound is below the release, so the admission plug-ins
  // apply to the 1.14 pre-releases that the leader-elect options miss.
  EXPECT_LT(opts[3].From, opts[6].From);
  EXPECT_EQ(opts[6].Option.String(), "scheduler.leader-elect=false");
  EXPECT_EQ(opts[6].From.String(), "1.14.0");
}

TEST(Paths, KubeletFilesAndEtcdDataUnderThePersistentDirectory) {
  EXPECT_THAT(KubeletAndEtcdPaths(),
              ElementsAre("/var/lib/kubelet/kubeadm-flags.env", "/var/lib/kubelet/config.yaml",
                          "/var/lib/lindmoor/etcd"));
  // If the kind were absent, at() would throw and so fail the test.
  EXPECT_THAT(KubeadmExtraArgsAllowed().at(ParamKind::KubeadmConfigParam),
              ElementsAre("pod-network-cidr"));
  // For the command-line options only the number is checked, not the names.
  EXPECT_EQ(KubeadmExtraArgsAllowed().at(ParamKind::KubeadmCmdParam).size(), 10u);
}

}  // namespace
}  // namespace lindmoor::bootstrapper::bsutil
