/*
 * Pins the built-in version data to known counts, ends and tags, so that a changed tag or a lost
 * or extra row in the image table makes a test fail. The table's keys are sorted as semantic
 * versions, and the range tests walk them from oldest to newest in runs of equal tags until no key
 * is left. The version list is walked the other way, newest first, and its recent part is then
 * compared with the table's keys. A new Kubernetes version in the data therefore needs new totals
 * and new end rows here as well.
 */
#include "pkg/lindmoor/constants/constants.h"

#include <algorithm>
#include <set>

#include <re2/re2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/semver/semver.h"

namespace lindmoor::constants {
namespace {

using platform::semver::Version;

// Drops the leading "v" and parses the rest; the key must not be empty, or substr throws. A key
// that does not parse records a failure without stopping the test, and a default Version stands in
// for it.
Version Of(const std::string& key) {
  auto v = Version::Parse(std::string_view(key).substr(1));
  EXPECT_TRUE(v) << key;
  return v ? *v : Version{};
}

// The table's keys from the oldest version to the newest.
std::vector<std::string> AscendingKeys() {
  std::vector<std::string> keys;
  for (const auto& [k, tags] : KubeadmImages()) keys.push_back(k);
  // The table is an unordered_map, so its own order means nothing. Sorting by parsed version
  // matters too: as plain text "v1.16.10" would come before "v1.16.2", and a pre-release such as
  // "v1.17.0-beta.1" would come after "v1.17.0".
  std::sort(keys.begin(), keys.end(),
            [](const std::string& a, const std::string& b) { return Of(a) < Of(b); });
  return keys;
}

// A run of neighbouring keys that share one tag. Both ends are inclusive, and `rows` counts the
// keys from `from` to `to`, so it is at least 1; a run of a single version repeats it in both
// fields.
struct Range {
  const char* from;
  const char* to;
  const char* tag;
  size_t rows;
};

// Checks that the ranges cover the keys one after another, each with its tag
// under one of `names`.
void ExpectRanges(const char* what, const std::vector<Range>& ranges,
                  const std::vector<std::string>& names) {
  SCOPED_TRACE(what);
  const auto keys = AscendingKeys();
  size_t at = 0;
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.from);
    // The ASSERT forms leave the function at once, which keeps the indexing below within the keys
    // when the rows add up to too many. The EXPECT forms let the remaining keys be reported as
    // well.
    ASSERT_LT(at, keys.size());
    EXPECT_EQ(keys[at], r.from);
    ASSERT_LE(at + r.rows, keys.size());
    // For the first coredns run, at is 0 and rows is 21, so keys[0] must be v1.16.0 and keys[20]
    // v1.17.0-beta.1; the next run then starts at keys[21].
    EXPECT_EQ(keys[at + r.rows - 1], r.to);
    for (size_t i = at; i < at + r.rows; ++i) {
      const ImageTags& tags = KubeadmImages().at(keys[i]);
      std::string tag;
      for (const auto& n : names) {
        // A row with none of the names leaves the tag empty, which fails the comparison below.
        if (auto it = tags.find(n); it != tags.end()) tag = it->second;
      }
      EXPECT_EQ(tag, r.tag) << keys[i];
    }
    at += r.rows;
  }
  // The rows of all runs must add up to the whole table, so keys newer than the last run cannot go
  // unnoticed.
  EXPECT_EQ(at, keys.size());
}

// Checks the shape of every row, then a few rows in full. Of the 404 rows 279 are releases, which
// leaves 125 pre-releases.
TEST(KubeadmImages, HasEveryRowWithThreeEntries) {
  const auto& t = KubeadmImages();
  ASSERT_EQ(t.size(), 404u);
  size_t releases = 0;
  for (const auto& [key, tags] : t) {
    EXPECT_EQ(tags.size(), 3u) << key;
    // The key must equal the canonical text of its own version, so a lookup with "v" plus
    // Version::String() finds the row.
    EXPECT_EQ("v" + Of(key).String(), key);
    if (Of(key).Pre.empty()) ++releases;
  }
  EXPECT_EQ(releases, 279u);

  EXPECT_EQ(t.at("v1.34.0"),
            (ImageTags{{"coredns/coredns", "v1.12.1"}, {"etcd", "3.6.4-0"}, {"pause", "3.10.1"}}));
  EXPECT_EQ(t.at("v1.16.0"),
            (ImageTags{{"coredns", "1.6.2"}, {"etcd", "3.3.15-0"}, {"pause", "3.1"}}));
  // The image name changes between these two neighbouring keys: up to v1.20.15 it is "coredns",
  // from v1.21.0-alpha.1 on "coredns/coredns".
  EXPECT_TRUE(t.at("v1.20.15").contains("coredns"));
  EXPECT_FALSE(t.at("v1.20.15").contains("coredns/coredns"));
  EXPECT_TRUE(t.at("v1.21.0-alpha.1").contains("coredns/coredns"));
  EXPECT_FALSE(t.at("v1.21.0-alpha.1").contains("coredns"));
  EXPECT_FALSE(t.contains("v1.16.0-rc.1"));
  EXPECT_FALSE(t.contains("v1.15.12"));
  for (const auto& [key, tags] : t) EXPECT_GE(Of(key), Of("v1.16.0")) << key;
}

// Checks the name under which each row holds its CoreDNS tag, then the tags themselves.
TEST(KubeadmImages, CoreDNSTagsByRange) {
  const auto keys = AscendingKeys();
  const auto last_old = std::find(keys.begin(), keys.end(), "v1.20.15") - keys.begin();
  // v1.20.15 has index 118, so 119 keys use the short name; the first four runs below add up to
  // the same number, 21 + 25 + 29 + 44.
  EXPECT_EQ(last_old + 1, 119);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(KubeadmImages().at(keys[i]).contains(i < 119 ? "coredns" : "coredns/coredns"))
        << keys[i];
  }
  // Both names are passed because the runs cross the change of name. Tags can step back from one
  // minor version to the next: v1.30.14 has v1.11.3, but v1.31.0-alpha.1 has v1.11.1 again.
  ExpectRanges("coredns",
               {{"v1.16.0", "v1.17.0-beta.1", "1.6.2", 21},
                {"v1.17.0-beta.2", "v1.18.0-alpha.5", "1.6.5", 25},
                {"v1.18.0-beta.1", "v1.19.0-beta.2", "1.6.7", 29},
                {"v1.19.0-rc.1", "v1.20.15", "1.7.0", 44},
                {"v1.21.0-alpha.1", "v1.22.0-alpha.3", "v1.8.0", 24},
                {"v1.22.0-beta.0", "v1.23.0-alpha.4", "v1.8.4", 26},
                {"v1.23.0-beta.0", "v1.24.17", "v1.8.6", 46},
                {"v1.25.0-alpha.1", "v1.26.15", "v1.9.3", 45},
                {"v1.27.0-alpha.1", "v1.27.0-alpha.3", "v1.10.0", 3},
                {"v1.27.0-beta.0", "v1.28.15", "v1.10.1", 43},
                {"v1.29.0-alpha.1", "v1.30.4", "v1.11.1", 34},
                {"v1.30.5", "v1.30.14", "v1.11.3", 10},
                {"v1.31.0-alpha.1", "v1.31.0", "v1.11.1", 7},
                {"v1.31.1", "v1.32.8", "v1.11.3", 28},
                {"v1.33.0-alpha.1", "v1.33.4", "v1.12.0", 11},
                {"v1.34.0-alpha.1", "v1.34.0", "v1.12.1", 8}},
               {"coredns", "coredns/coredns"});
}

// A new tag can begin in the middle of a pre-release series: v1.21.0-alpha.2 still has 3.2, while
// v1.21.0-alpha.3 has 3.4.1. The runs therefore depend on pre-releases sorting before their
// release.
TEST(KubeadmImages, PauseTagsByRange) {
  ExpectRanges("pause",
               {{"v1.16.0", "v1.18.0-alpha.5", "3.1", 46},
                {"v1.18.0-beta.1", "v1.21.0-alpha.2", "3.2", 75},
                {"v1.21.0-alpha.3", "v1.22.0-alpha.2", "3.4.1", 21},
                {"v1.22.0-alpha.3", "v1.23.0-alpha.1", "3.5", 24},
                {"v1.23.0-alpha.2", "v1.24.0-alpha.4", "3.6", 28},
                {"v1.24.0-beta.0", "v1.25.0-alpha.3", "3.7", 24},
                {"v1.25.0-beta.0", "v1.26.0-beta.0", "3.8", 24},
                {"v1.26.0-rc.0", "v1.30.14", "3.9", 108},
                {"v1.31.0-alpha.1", "v1.34.0-beta.0", "3.10", 50},
                {"v1.34.0-rc.0", "v1.34.0", "3.10.1", 4}},
               {"pause"});
}

// Etcd tags also change within patch releases, so an older minor version can end on a newer tag
// than the next one starts with: v1.22.17 has 3.5.6-0, v1.23.0-alpha.1 has 3.5.0-0. Runs with the
// same tag on either side of such a step cannot be merged.
TEST(KubeadmImages, EtcdTagsByRange) {
  ExpectRanges("etcd",
               {{"v1.16.0", "v1.17.0-alpha.2", "3.3.15-0", 19},
                {"v1.17.0-alpha.3", "v1.17.0-alpha.3", "3.3.17-0", 1},
                {"v1.17.0-beta.1", "v1.19.0-alpha.1", "3.4.3-0", 50},
                {"v1.19.0-alpha.2", "v1.19.0-rc.1", "3.4.7-0", 6},
                {"v1.19.0-rc.2", "v1.19.0", "3.4.9-1", 4},
                {"v1.19.1", "v1.22.0-alpha.1", "3.4.13-0", 61},
                {"v1.22.0-alpha.2", "v1.22.0-alpha.3", "3.4.13-3", 2},
                {"v1.22.0-beta.0", "v1.22.0-beta.0", "3.5.0-rc.0-0", 1},
                {"v1.22.0-beta.1", "v1.22.16", "3.5.0-0", 20},
                {"v1.22.17", "v1.22.17", "3.5.6-0", 1},
                {"v1.23.0-alpha.1", "v1.23.0-alpha.4", "3.5.0-0", 4},
                {"v1.23.0-beta.0", "v1.23.13", "3.5.1-0", 17},
                {"v1.23.14", "v1.23.14", "3.5.5-0", 1},
                {"v1.23.15", "v1.23.17", "3.5.6-0", 3},
                {"v1.24.0-alpha.1", "v1.24.0-beta.0", "3.5.1-0", 5},
                {"v1.24.0-rc.0", "v1.24.7", "3.5.3-0", 10},
                {"v1.24.8", "v1.24.8", "3.5.5-0", 1},
                {"v1.24.9", "v1.24.17", "3.5.6-0", 9},
                {"v1.25.0-alpha.1", "v1.25.3", "3.5.4-0", 10},
                {"v1.25.4", "v1.25.4", "3.5.5-0", 1},
                {"v1.25.5", "v1.25.14", "3.5.6-0", 10},
                {"v1.25.15", "v1.25.16", "3.5.9-0", 2},
                {"v1.26.0-alpha.1", "v1.26.0-rc.0", "3.5.5-0", 5},
                {"v1.26.0-rc.1", "v1.26.9", "3.5.6-0", 11},
                {"v1.26.10", "v1.26.12", "3.5.9-0", 3},
                {"v1.26.13", "v1.26.15", "3.5.10-0", 3},
                {"v1.27.0-alpha.1", "v1.27.0-alpha.1", "3.5.6-0", 1},
                {"v1.27.0-alpha.2", "v1.27.6", "3.5.7-0", 12},
                {"v1.27.7", "v1.27.9", "3.5.9-0", 3},
                {"v1.27.10", "v1.27.11", "3.5.10-0", 2},
                {"v1.27.12", "v1.27.16", "3.5.12-0", 5},
                {"v1.28.0-alpha.1", "v1.28.0-alpha.2", "3.5.8-0", 2},
                {"v1.28.0-alpha.3", "v1.28.5", "3.5.9-0", 11},
                {"v1.28.6", "v1.28.7", "3.5.10-0", 2},
                {"v1.28.8", "v1.28.13", "3.5.12-0", 6},
                {"v1.28.14", "v1.28.15", "3.5.15-0", 2},
                {"v1.29.0-alpha.1", "v1.29.0-alpha.2", "3.5.9-0", 2},
                {"v1.29.0-alpha.3", "v1.29.2", "3.5.10-0", 7},
                {"v1.29.3", "v1.29.8", "3.5.12-0", 6},
                {"v1.29.9", "v1.29.10", "3.5.15-0", 2},
                {"v1.29.11", "v1.29.15", "3.5.16-0", 5},
                {"v1.30.0-alpha.1", "v1.30.0-alpha.1", "3.5.11-0", 1},
                {"v1.30.0-alpha.2", "v1.30.4", "3.5.12-0", 11},
                {"v1.30.5", "v1.30.14", "3.5.15-0", 10},
                {"v1.31.0-alpha.1", "v1.31.0-beta.0", "3.5.14-0", 4},
                {"v1.31.0-rc.0", "v1.31.12", "3.5.15-0", 15},
                {"v1.32.0-alpha.1", "v1.32.8", "3.5.16-0", 16},
                {"v1.33.0-alpha.1", "v1.33.0-beta.0", "3.5.17-0", 4},
                {"v1.33.0-rc.0", "v1.33.4", "3.5.21-0", 7},
                {"v1.34.0-alpha.1", "v1.34.0-alpha.2", "3.6.0-0", 2},
                {"v1.34.0-alpha.3", "v1.34.0-beta.0", "3.6.1-1", 2},
                {"v1.34.0-rc.0", "v1.34.0", "3.6.4-0", 4}},
               {"etcd"});
}

// Sorts every entry into one of five forms, whose counts add up to the total: 519 + 2 + 108 + 71 +
// 56 = 756.
TEST(ValidKubernetesVersions, CountsFormsAndEnds) {
  const auto& v = ValidKubernetesVersions();
  ASSERT_EQ(v.size(), 756u);
  EXPECT_EQ(v.front(), "v1.34.0");
  EXPECT_EQ(v.back(), "v0.4");
  // A set drops duplicates, so equal sizes mean that no version is listed twice.
  EXPECT_EQ(std::set<std::string>(v.begin(), v.end()).size(), v.size());
  size_t full = 0, short_form = 0, alpha = 0, beta = 0, rc = 0;
  for (const auto& s : v) {
    std::string kind;
    // FullMatch must cover the whole text, so "v1.30.0-rc.1" is not taken for a release here and
    // falls through to the third pattern.
    if (RE2::FullMatch(s, R"(v\d+\.\d+\.\d+)")) {
      ++full;
    } else if (RE2::FullMatch(s, R"(v\d+\.\d+)")) {
      ++short_form;
    } else if (RE2::FullMatch(s, R"(v\d+\.\d+\.\d+-(alpha|beta|rc)\.\d+)", &kind)) {
      (kind == "alpha" ? alpha : kind == "beta" ? beta : rc)++;
    } else {
      ADD_FAILURE() << s;
    }
  }
  EXPECT_EQ(full, 519u);
  EXPECT_EQ(short_form, 2u);
  EXPECT_EQ(alpha, 108u);
  EXPECT_EQ(beta, 71u);
  EXPECT_EQ(rc, 56u);
  // The list runs newest first, so the first entry with this prefix is the newest of its minor
  // version.
  EXPECT_EQ(*std::find_if(v.begin(), v.end(),
                          [](const std::string& s) { return s.starts_with("v1.29"); }),
            "v1.29.15");
}

// Minor version, count of entries, first (newest) entry; newest first.
TEST(ValidKubernetesVersions, MinorVersionsLieTogetherNewestFirst) {
  struct Minor {
    const char* minor;
    size_t count;
    const char* first;
  };
  // The counts down to 1.16 add up to 411, which is the 404 rows of the image table and the seven
  // pre-releases of 1.16.0 that it leaves out. All counts together give 756.
  const Minor want[] = {
      {"1.34", 8, "v1.34.0"},   {"1.33", 11, "v1.33.4"},  {"1.32", 16, "v1.32.8"},
      {"1.31", 19, "v1.31.12"}, {"1.30", 22, "v1.30.14"}, {"1.29", 22, "v1.29.15"},
      {"1.28", 23, "v1.28.15"}, {"1.27", 23, "v1.27.16"}, {"1.26", 22, "v1.26.15"},
      {"1.25", 23, "v1.25.16"}, {"1.24", 25, "v1.24.17"}, {"1.23", 25, "v1.23.17"},
      {"1.22", 25, "v1.22.17"}, {"1.21", 21, "v1.21.14"}, {"1.20", 23, "v1.20.15"},
      {"1.19", 27, "v1.19.16"}, {"1.18", 27, "v1.18.20"}, {"1.17", 25, "v1.17.17"},
      {"1.16", 24, "v1.16.15"}, {"1.15", 19, "v1.15.12"}, {"1.14", 17, "v1.14.10"},
      {"1.13", 20, "v1.13.12"}, {"1.12", 16, "v1.12.10"}, {"1.11", 18, "v1.11.10"},
      {"1.10", 22, "v1.10.13"}, {"1.9", 17, "v1.9.11"},   {"1.8", 21, "v1.8.15"},
      {"1.7", 24, "v1.7.16"},   {"1.6", 22, "v1.6.13"},   {"1.5", 14, "v1.5.8"},
      {"1.4", 24, "v1.4.12"},   {"1.3", 19, "v1.3.10"},   {"1.2", 18, "v1.2.7"},
      {"1.1", 8, "v1.1.8"},     {"1.0", 8, "v1.0.7"},     {"0.21", 5, "v0.21.4"},
      {"0.20", 3, "v0.20.2"},   {"0.19", 3, "v0.19.3"},   {"0.18", 3, "v0.18.2"},
      {"0.17", 2, "v0.17.1"},   {"0.16", 3, "v0.16.2"},   {"0.15", 1, "v0.15.0"},
      {"0.14", 2, "v0.14.2"},   {"0.13", 3, "v0.13.2"},   {"0.12", 3, "v0.12.2"},
      {"0.11", 1, "v0.11.0"},   {"0.10", 2, "v0.10.1"},   {"0.9", 4, "v0.9.3"},
      {"0.8", 4, "v0.8.4"},     {"0.7", 5, "v0.7.4"},     {"0.6", 3, "v0.6.2"},
      {"0.5", 6, "v0.5.6"},     {"0.4", 5, "v0.4.4"},
  };
  const auto& v = ValidKubernetesVersions();
  size_t at = 0;
  for (const Minor& m : want) {
    SCOPED_TRACE(m.minor);
    ASSERT_LT(at, v.size());
    EXPECT_EQ(v[at], m.first);
    const std::string prefix = std::string("v") + m.minor;
    // The second bound keeps a count that is too large from reading past the end; the mismatch
    // then shows in a later check of `at`.
    for (size_t i = at; i < at + m.count && i < v.size(); ++i) {
      // The dot after the prefix keeps "v1.1" from matching "v1.10.13". The equality admits an
      // entry without a patch number, such as "v0.4".
      EXPECT_TRUE(v[i] == prefix || v[i].starts_with(prefix + ".")) << v[i];
    }
    at += m.count;
  }
  EXPECT_EQ(at, v.size());
}

TEST(ValidKubernetesVersions, FromOneSixteenOnAreTheTableKeysAndTheEarlyPreReleases) {
  std::set<std::string> recent;
  for (const auto& s : ValidKubernetesVersions()) {
    // The length test comes first so that short forms such as "v0.4" never reach Of, which could
    // record a failure for them. It loses nothing, because "v1.16.0" already has seven characters.
    // The bound "alpha.0" sorts below "alpha.1", so every listed pre-release of 1.16.0 is
    // included.
    if (s.size() > 6 && Of(s) >= Of("v1.16.0-alpha.0")) recent.insert(s);
  }
  std::set<std::string> want;
  for (const auto& [k, tags] : KubeadmImages()) want.insert(k);
  // These are in the version list but have no row in the image table, which starts at the release
  // v1.16.0.
  for (const char* pre : {"v1.16.0-alpha.1", "v1.16.0-alpha.2", "v1.16.0-alpha.3", "v1.16.0-beta.1",
                          "v1.16.0-beta.2", "v1.16.0-rc.1", "v1.16.0-rc.2"}) {
    want.insert(pre);
  }
  EXPECT_EQ(recent, want);
}

TEST(Constants, FixedValuesAndPaths) {
  // 26280 hours times 3600 seconds is 94,608,000, or 3 * 365 days.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(DefaultCertExpiration).count(),
            94'608'000);
  EXPECT_THAT(DockerDaemonEnvs,
              ::testing::ElementsAre("DOCKER_HOST", "DOCKER_TLS_VERIFY", "DOCKER_CERT_PATH"));
  // The functions that take a home directory are tested in place of DefaultLindpath and
  // KubeconfigPath, whose results depend on HOME. A trailing slash must not be doubled, and an
  // empty home must give a relative path, not "/.lindmoor".
  EXPECT_EQ(LindpathUnder("/home/ada"), "/home/ada/.lindmoor");
  EXPECT_EQ(LindpathUnder("/home/ada/"), "/home/ada/.lindmoor");
  EXPECT_EQ(LindpathUnder(""), ".lindmoor");
  EXPECT_EQ(KubeconfigUnder("/root"), "/root/.kube/config");
  EXPECT_EQ(KubeadmYamlPath(), "/var/tmp/lindmoor/kubeadm.yaml");
  EXPECT_EQ(ImageRepositories().at("global"), std::vector<std::string>{""});
  EXPECT_EQ(ImageRepositories().at("cn").size(), 1u);
}

}  // namespace
}  // namespace lindmoor::constants
