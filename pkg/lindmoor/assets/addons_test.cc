/*
 * Checks the built table and mirror map against fixed counts, names and paths, and the mirror
 * parser against small inputs. Most table tests walk Addons() or pick one add-on through Row; all
 * of them read the same process-wide table and leave it unchanged. One test also compares the
 * embedded files with the source tree, which it finds through an environment variable. When an
 * add-on, file or image is added, the totals here have to change with it.
 */
#include "pkg/lindmoor/assets/addons.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "deploy/addons/file_sets.h"
#include "settings.h"

// File sets for the death test below: the first has no aliyun_mirror.json, the second has one that
// holds a JSON array.
HG_EMBEDDED_TABLE(assets_testdata);
HG_EMBEDDED_TABLE(mirror_testdata);

namespace lindmoor::assets {
namespace {

const Addon& Row(const std::string& name) {
  static const Addon none = NewAddon({}, false, "", "", "", "", {}, {});
  auto it = Addons().find(name);
  EXPECT_NE(it, Addons().end()) << name;
  return it == Addons().end() ? none : it->second;
}

TEST(AddonTest, NewAddonHoldsItsValuesAndEnableByDefaultSwitchesItOn) {
  Addon a = NewAddon({}, false, "gpu", "Vendor", "vouch", "https://docs.example/gpu",
                     {{"Plugin", "vendor/plugin:1"}}, {{"Plugin", "registry.example"}});
  EXPECT_EQ(a.Name(), "gpu");
  EXPECT_EQ(a.Maintainer, "Vendor");
  EXPECT_EQ(a.VerifiedMaintainer, "vouch");
  EXPECT_EQ(a.Docs, "https://docs.example/gpu");
  EXPECT_EQ(a.Images.at("Plugin"), "vendor/plugin:1");
  EXPECT_EQ(a.Registries.at("Plugin"), "registry.example");
  EXPECT_FALSE(a.Enabled());
  // Works on a local add-on, so the shared table keeps its two enabled rows for the other tests.
  a.EnableByDefault();
  EXPECT_TRUE(a.Enabled());
}

TEST(AddonTableTest, FortyRowsOfWhichOnlyTheStorageRowsAreOn) {
  EXPECT_EQ(Addons().size(), 40u);
  std::set<std::string> on;
  std::size_t assets = 0;
  // Collects names instead of counting, so that a failure shows which row is wrongly on or off.
  for (const auto& [name, row] : Addons()) {
    if (row.Enabled()) on.insert(name);
    assets += row.Assets.size();
  }
  EXPECT_EQ(on, (std::set<std::string>{"default-storageclass", "storage-provisioner"}));
  // The number of files over all rows; a file added to a row or dropped from it changes this sum.
  EXPECT_EQ(assets, 106u);
  EXPECT_FALSE(Addons().contains("no-such-addon"));
}

TEST(AddonTableTest, SixRowsHaveAVerifiedMaintainerAndTwentyFourALink) {
  std::set<std::string> verified;
  int docs = 0;
  for (const auto& [name, row] : Addons()) {
    if (!row.VerifiedMaintainer.empty()) verified.insert(name);
    EXPECT_FALSE(row.Maintainer.empty()) << name;
    if (!row.Docs.empty()) {
      ++docs;
      // The slash after the site shows that the row's path began with one, as BuildRow adds none.
      EXPECT_TRUE(row.Docs.starts_with(std::string(settings::kDocsSite) + "/")) << row.Docs;
    }
  }
  EXPECT_EQ(verified, (std::set<std::string>{"inspektor-gadget", "kong", "volcano", "headlamp",
                                             "yakd", "kubetail"}));
  EXPECT_EQ(docs, 24);
}

TEST(AddonTableTest, ImagesCarryTagsAndNoDigestsAndEachHasARegistry) {
  std::size_t images = 0;
  std::size_t registries = 0;
  for (const auto& [name, row] : Addons()) {
    images += row.Images.size();
    registries += row.Registries.size();
    for (const auto& [key, ref] : row.Images) {
      // A made-up digest would make the image impossible to pull.
      EXPECT_EQ(ref.find('@'), std::string::npos) << name << " " << key;
      EXPECT_FALSE(ref.empty()) << name << " " << key;
      // The kubetail images share one entry under another key, so the per-image lookup does not
      // apply to them.
      if (name != "kubetail") {
        EXPECT_TRUE(row.Registries.contains(key)) << name << " " << key;
      }
    }
    for (const auto& [key, registry] : row.Registries) {
      EXPECT_FALSE(registry.empty()) << name << " " << key;
      // A registry is a host alone; a path belongs in the image reference.
      EXPECT_EQ(registry.find('/'), std::string::npos) << name << " " << key << ": " << registry;
    }
  }
  EXPECT_EQ(images, 64u);
  // Two fewer than the images: kubetail has three images without an entry of their own and one
  // shared entry, and 64 - 3 + 1 = 62.
  EXPECT_EQ(registries, 62u);

  const Addon& kubetail = Row("kubetail");
  EXPECT_EQ(kubetail.Images.size(), 3u);
  EXPECT_EQ(kubetail.Registries, (ImageMap{{"Kubetail", "docker.io"}}));
  // These rows list no images, so both maps must be empty.
  for (const char* name : {"default-storageclass", "pod-security-policy", "istio", "kubeflow"}) {
    EXPECT_TRUE(Row(name).Images.empty()) << name;
    EXPECT_TRUE(Row(name).Registries.empty()) << name;
  }
  EXPECT_EQ(Row("storage-provisioner").Images.at("StorageProvisioner"),
            StorageProvisionerImage(settings::kStorageProvisionerVersion));
}

// Covers the ways a target name comes about: an explicit name, a dropped sub-folder, a dropped
// suffix, both at once, and a folder that differs from the row's name.
TEST(AddonTableTest, TargetNamesDropTmplAndSubFolders) {
  struct Want {
    const char* row;
    const char* source;
    const char* target;
  } want[] = {
      {"volcano", "volcano/volcano-development.yaml.tmpl",
       "/etc/kubernetes/addons/volcano-deployment.yaml"},
      {"csi-hostpath-driver", "csi-hostpath-driver/rbac/rbac-hostpath.yaml",
       "/etc/kubernetes/addons/rbac-hostpath.yaml"},
      {"csi-hostpath-driver", "csi-hostpath-driver/deploy/csi-hostpath-plugin.yaml.tmpl",
       "/etc/kubernetes/addons/csi-hostpath-plugin.yaml"},
      {"nvidia-driver-installer", "gpu/nvidia-driver-installer.yaml.tmpl",
       "/etc/kubernetes/addons/nvidia-driver-installer.yaml"},
      {"dashboard", "dashboard/dashboard-dp.yaml.tmpl", "/etc/kubernetes/addons/dashboard-dp.yaml"},
  };
  for (const auto& w : want) {
    const Addon& row = Row(w.row);
    auto it = std::find_if(row.Assets.begin(), row.Assets.end(),
                           [&](const BinAsset& a) { return a.SourcePath == w.source; });
    // Must stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(it, row.Assets.end()) << w.source;
    EXPECT_EQ(it->GetTargetPath(), w.target);
  }
  EXPECT_EQ(Row("volcano").Assets.size(), 1u);
}

// Checks the row whose files go to three different directories.
TEST(AddonTableTest, TheHushgateRowPlacesItsFiles) {
  const Addon& row = Row("hushgate");
  struct Want {
    const char* source;
    const char* target;
    bool is_template;
  } want[] = {
      {"hushgate/hushgate.yaml", "/etc/kubernetes/addons/hushgate.yaml", false},
      {"hushgate/hushgate-hook.yaml.tmpl", "/etc/kubernetes/addons/hushgate-hook.yaml", true},
      {"hushgate/haproxy.cfg.tmpl", "/var/lib/lindmoor/haproxy.cfg", true},
      {"hushgate/unpause.lua", "/var/lib/lindmoor/unpause.lua", false},
      {"hushgate/hushgate.service.tmpl", "/etc/systemd/system/hushgate.service", true},
  };
  // Has to be an ASSERT: the loop below indexes Assets by the positions in `want`. It also means
  // that the files must keep their order in the row.
  ASSERT_EQ(row.Assets.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const BinAsset& a = row.Assets[i];
    EXPECT_EQ(a.SourcePath, want[i].source);
    EXPECT_EQ(a.GetTargetPath(), want[i].target);
    EXPECT_EQ(a.IsTemplate(), want[i].is_template) << a.SourcePath;
    EXPECT_EQ(a.Permissions, "0640");
  }
  // The directory keeps its trailing slash even though the joined path above shows no double one.
  EXPECT_EQ(row.Assets[4].TargetDir, "/etc/systemd/system/");
  EXPECT_FALSE(row.Enabled());
  EXPECT_EQ(row.Images.at("HushgateHook"), "k8s-lindmoor/hushgate-hook:v0.0.5");
  EXPECT_EQ(row.Registries.at("HushgateHook"), "gcr.io");
}

// Counts how often the rows use each embedded file, then checks the sets against the counts and
// the source tree against the sets.
TEST(AddonTableTest, EveryEmbeddedFileBelongsToExactlyOneRow) {
  // The set's address is part of the key, so equal paths in two different sets are counted apart.
  std::map<std::pair<const platform::embed::FileSet*, std::string>, int> uses;
  for (const auto& [name, row] : Addons()) {
    EXPECT_EQ(row.Name(), name);
    for (const BinAsset& a : row.Assets) {
      ++uses[{&a.Files(), a.SourcePath}];
      EXPECT_EQ(a.Permissions, "0640") << a.SourcePath;
    }
  }
  std::set<std::string> embedded;
  std::set<const platform::embed::FileSet*> sets;
  // Gathers the sets that some row refers to; several files of a row lead to the same address and
  // count once.
  for (const auto& [use, count] : uses) sets.insert(use.first);
  for (const platform::embed::FileSet* set : sets) {
    for (std::string_view file : set->Names()) {
      embedded.emplace(file);
      // Looking up a file that no row uses creates a count of 0, so this fails for unused files as
      // well as for those used twice.
      EXPECT_EQ((uses[{set, std::string(file)}]), 1) << file;
    }
  }
  // A file in an add-on's folder that no set holds would never be deployed.
  const char* root = std::getenv("HUSHGATE_SOURCE_DIR");
  // A path cannot be made from a null pointer, so the test stops if the variable is not set.
  ASSERT_NE(root, nullptr);
  std::filesystem::path addons = std::filesystem::path(root) / "deploy/addons";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(addons)) {
    if (!entry.is_regular_file()) continue;
    // Relative to the add-ons folder, as in "dashboard/dashboard-svc.yaml", which is the form the
    // embedded names have.
    std::string rel = std::filesystem::relative(entry.path(), addons).string();
    if (rel.find('/') == std::string::npos) continue;  // the package's own sources
    EXPECT_TRUE(embedded.contains(rel)) << rel << " is in no row";
  }
  // No row uses the mirror's set, so the loops above do not reach it.
  auto mirror = deploy::addons::AliyunMirror().Names();
  EXPECT_EQ(mirror, std::vector<std::string_view>{"aliyun_mirror.json"});
}

TEST(AddonTableTest, TheStorageProvisionerImageEndsInTheVersion) {
  EXPECT_EQ(StorageProvisionerImage("v5"), "k8s-lindmoor/storage-provisioner:v5");
  EXPECT_EQ(StorageProvisionerImage(""), "k8s-lindmoor/storage-provisioner:");
}

TEST(MirrorMapTest, TheBuiltInMapHoldsAHundredImagesOfFourRegistries) {
  const MirrorMap& mirror = AliyunMirror();
  EXPECT_EQ(mirror.size(), 100u);
  std::map<std::string, int> hosts;
  std::map<std::string, int> namespaces;
  int renamed = 0;
  for (const auto& [from, to] : mirror) {
    // The host is the text before the first slash: "quay.io" for a key that starts with
    // "quay.io/".
    ++hosts[from.substr(0, from.find('/'))];
    ASSERT_TRUE(to.starts_with("registry.cn-hangzhou.aliyuncs.com/")) << to;
    // Drops the mirror's host; what comes before the next slash is the namespace there.
    std::string path = to.substr(to.find('/') + 1);
    ++namespaces[path.substr(0, path.find('/'))];
    // Compares the last path elements. The gluster image counts as renamed, since
    // "/gluster-centos" becomes "/glusterfs-server".
    if (from.substr(from.rfind('/')) != to.substr(to.rfind('/'))) ++renamed;
  }
  EXPECT_EQ(hosts,
            (std::map<std::string, int>{
                {"registry.k8s.io", 61}, {"quay.io", 16}, {"docker.io", 13}, {"gcr.io", 10}}));
  // Keeps the sizes of the namespaces without their names, and sorts them so that the order of the
  // names plays no part. The four sizes add up to the 100 entries.
  std::vector<int> sizes;
  sizes.reserve(namespaces.size());
  for (const auto& [ns, n] : namespaces) sizes.push_back(n);
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{1, 1, 8, 90}));
  EXPECT_EQ(renamed, 2);
  EXPECT_EQ(mirror.at("docker.io/gluster/gluster-centos"),
            "registry.cn-hangzhou.aliyuncs.com/google_containers/glusterfs-server");
}

// Each statement runs in a child process, so the exit ends that child and not the test run. The
// patterns are anchored at both ends, so any further output on stderr would fail the test.
// MustLoadMirrorMap is called directly because AliyunMirror takes no file set.
TEST(MirrorMapDeathTest, AMissingOrMalformedFileEndsTheProcess) {
  const platform::embed::FileSet without(hg_embed_assets_testdata);
  const platform::embed::FileSet malformed(hg_embed_mirror_testdata);
  EXPECT_EXIT(
      MustLoadMirrorMap(without), ::testing::ExitedWithCode(1),
      "^Failed to load aliyun_mirror.json: open aliyun_mirror.json: file does not exist\n$");
  EXPECT_EXIT(MustLoadMirrorMap(malformed), ::testing::ExitedWithCode(1),
              "^Failed to parse aliyun_mirror.json: want a JSON object, got array\n$");
}

TEST(MirrorMapTest, OnlyAnObjectOfTextsIsAMirrorMap) {
  auto good = ParseMirrorMap(R"({"registry.k8s.io/pause": "mirror.example/ns/pause"})");
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_EQ(good->at("registry.k8s.io/pause"), "mirror.example/ns/pause");

  // One case for each way to fail: bad syntax, a top level that is not an object, and a member
  // that is not a text. The whole message is compared, including the type names that the JSON
  // library supplies.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"", "not valid JSON"},
      {R"({"a": "b",})", "not valid JSON"},
      {R"(["a", "b"])", "want a JSON object, got array"},
      {R"({"a": 1})", "the value of \"a\" is a number, not a text"},
      {R"({"a": null})", "the value of \"a\" is a null, not a text"},
  };
  for (const auto& c : cases) {
    auto got = ParseMirrorMap(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error().Text(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace lindmoor::assets
