/*
 * Runs sample log lines through both expressions with PartialMatch, as the header asks of callers.
 * Lines that must match, near misses and the one ignored phrase each have a test. A changed
 * pattern should keep all three groups passing.
 */
#include "pkg/lindmoor/logs/logs.h"

#include <gtest/gtest.h>

namespace lindmoor::logs {
namespace {

// The second "error" sample starts with a capital E, so it is the "unknown flag: --" pattern that
// finds it. The "leases" line fits two alternatives, the one for kubelet and the one for leases.
TEST(RootCauseRe, MatchesKnownCausesAnywhereInALine) {
  for (const char* line : {
           "error: unable to recognize \"addon.yaml\": no matches for kind",
           "I0912 10:00:01 eviction manager: pods coredns-5d78c9869d-x2x evicted",
           "Error: unknown flag: --network-plugin",
           "E0101 kubelet_node_status.go:92] Unable to register node \"lm\" with API server: nodes "
           "is forbidden: User \"system:anonymous\"",
           "http: TLS handshake error from 10.0.0.1:51234: remote error: tls: bad certificate",
           "listen tcp 0.0.0.0:8443: bind: address already in use",
           "pod_workers.go:191] Error syncing pod: failed to \"StartContainer\" for \"etcd\"",
           "kubelet.go:1380] leases.coordination.k8s.io \"lm\" is forbidden: User "
           "\"system:node:lm\" "
           "cannot get resource \"leases\"",
           "dockerd[812]: failed to start daemon: pid file found",
       }) {
    EXPECT_TRUE(re2::RE2::PartialMatch(line, RootCauseRe())) << line;
  }
}

// Matching is case-sensitive, which is why "Error: the server" passes. The eviction line names the
// manager but lacks the word "evicted" that the patterns ask for.
TEST(RootCauseRe, PassesOverOrdinaryLines) {
  for (const char* line : {
           // "^error: " holds only at the start of a line.
           "kubectl: error: something",
           "Error: the server could not find the requested resource",
           "I0912 kubelet.go:2000] \"SyncLoop ADD\" source=\"api\" pods=[kube-system/etcd-lm]",
           "eviction manager: no resources are starved",
           // \w+ needs a word between "cannot" and "resource".
           "kubelet: nodes is forbidden: cannot  resource",
           "",
       }) {
    EXPECT_FALSE(re2::RE2::PartialMatch(line, RootCauseRe())) << line;
  }
}

// "error: no objects found" would still count as a root cause through "^error: "; only the full
// phrase is passed over.
TEST(IgnoreCauseRe, SinglesOutTheEmptyApply) {
  const char* empty_apply = "error: no objects passed to apply";
  EXPECT_TRUE(re2::RE2::PartialMatch(empty_apply, RootCauseRe()));
  EXPECT_TRUE(re2::RE2::PartialMatch(empty_apply, IgnoreCauseRe()));
  EXPECT_FALSE(re2::RE2::PartialMatch("error: no objects found", IgnoreCauseRe()));
}

}  // namespace
}  // namespace lindmoor::logs
