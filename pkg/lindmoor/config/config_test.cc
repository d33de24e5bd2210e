/*
 * Checks the profile store against real files in a temporary directory, and the one-line printing
 * of records. The fixture puts raw text where a profile lives or reads it back, while the loader
 * works on the same path through the directory that Dir() gives. FullRecord() is the shared
 * sample: one test writes it, loads it and compares the whole, another prints it. The remaining
 * tests feed partial or broken text, bad names and files that cannot be read, and check the
 * resulting record or the error's text and detail.
 */
#include "pkg/lindmoor/config/config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "test/support/temp_dir.h"

namespace lindmoor::config {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds the state directory and the loader that the profile tests share. The directory starts
// without "profiles", so a test that needs a profile's directory has to make it, usually through
// Put.
class ProfileTest : public ::testing::Test {
 protected:
  // Puts `text` where the profile `name` lives.
  void Put(const std::string& name, const std::string& text) {
    // Does nothing when the directories are there already, so Put can be called again for the same
    // profile.
    std::filesystem::create_directories(dir_ / "profiles" / name);
    // Opening truncates, so a second Put replaces the text. The stream is a temporary that closes
    // at the end of the statement, which puts the text in the file before the loader opens it.
    std::ofstream(dir_ / "profiles" / name / "config.json") << text;
  }
  // Returns the file byte for byte, line breaks and tabs included. A file that cannot be opened
  // gives "", so a missing file shows up as a failed match on the text.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / "profiles" / name / "config.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns a string by value. The loader takes it as a view, and the temporary lives until the
  // end of the full expression, which covers the call.
  std::string Dir() const { return dir_.path(); }

  test::support::TempDir dir_;
  SimpleConfigLoader loader_;
};

// A record with values at the edges: an empty list next to absent ones, the largest port, a
// negative number and text with markup and non-ASCII characters. Other tests check exact texts
// derived from these values, so a change here has to be carried over to them.
ClusterConfig FullRecord() {
  ClusterConfig cc;
  cc.Name = "p1";
  cc.KeepContext = true;
  cc.Memory = 6000;
  cc.CPUs = 4;
  cc.Driver = "kvm2";
  // A blank and "<&>" inside an item, and letters outside ASCII, must come back unchanged from the
  // JSON form and appear unescaped in the printed one.
  cc.DockerEnv = std::vector<std::string>{"A=b <&>", "\u00e9t\u00e9"};
  cc.InsecureRegistry = std::vector<std::string>{};  // empty, not absent
  cc.SSHPort = 22;
  cc.KubernetesConfig.KubernetesVersion = "v1.30.4";
  cc.KubernetesConfig.ContainerRuntime = "containerd";
  cc.KubernetesConfig.APIServerIPs =
      std::vector<IPAddress>{*IPAddress::Parse("10.0.0.1"), *IPAddress::Parse("fd00::1")};
  cc.KubernetesConfig.ExtraOptions = ExtraOptionSlice{{"kubelet", "max-pods", "110"}};
  cc.Nodes = std::vector<Node>{{"", "192.168.49.2", 8443, "v1.30.4", "containerd", true, true}};
  cc.Addons = std::map<std::string, bool>{{"dashboard", false}, {"hushgate", true}};
  cc.CustomAddonImages = std::map<std::string, std::string>{};
  cc.StartHostTimeout = std::chrono::minutes(6);
  cc.ScheduledStop = ScheduledStopConfig{1700000000, std::chrono::seconds(90)};
  // The largest value a 16-bit port can hold; 65536 is refused in the test of broken profiles.
  cc.MountPort = 65535;
  cc.SSHAgentPID = -1;
  cc.CertExpiration = std::chrono::hours(26280);
  cc.HushgateInterval = std::chrono::minutes(1);
  return cc;
}

// Compares the record as a whole first, then looks at single fields and at the raw text, since a
// writer and a reader that share a mistake would still agree with each other.
TEST_F(ProfileTest, WriteThenLoadGivesTheSameRecordAbsentAndEmptyKept) {
  const ClusterConfig cc = FullRecord();
  // Makes the profile's directory, which WriteConfigToFile does not do, and leaves an empty file
  // there, so the write has to replace an existing one.
  Put("p1", "");
  ASSERT_TRUE(loader_.WriteConfigToFile("p1", cc, Dir()));
  auto back = loader_.LoadConfigFromFile("p1", Dir());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, cc);
  // Absent and empty are different values: the first is written as null and the second as [], and
  // each must load as what it was.
  EXPECT_FALSE(back->HyperkitVSockPorts.has_value());
  ASSERT_TRUE(back->InsecureRegistry.has_value());
  EXPECT_TRUE(back->InsecureRegistry->empty());

  const std::string text = Read("p1");
  EXPECT_THAT(text, StartsWith("{\n\t\"Name\": \"p1\",\n\t\"KeepContext\": true,\n"));
  EXPECT_THAT(text, HasSubstr("\n\t\"HyperkitVSockPorts\": null,\n"));
  EXPECT_THAT(text, HasSubstr("\n\t\"InsecureRegistry\": [],\n"));
  // Durations are stored as whole nanoseconds: 90 s is 90 * 1000000000 = 90000000000. The nested
  // record is indented by one more tab.
  EXPECT_THAT(text, HasSubstr("\n\t\"ScheduledStop\": {\n\t\t\"InitiationTime\": 1700000000,\n"
                              "\t\t\"Duration\": 90000000000\n\t},\n"));
  EXPECT_THAT(text,
              HasSubstr("\"APIServerIPs\": [\n\t\t\t\"10.0.0.1\",\n\t\t\t\"fd00::1\"\n\t\t]"));
  // The last field: one minute in nanoseconds, with no comma before the closing brace.
  EXPECT_THAT(text, HasSubstr("\n\t\"HushgateInterval\": 60000000000\n}"));

  struct stat st {};
  ASSERT_EQ(stat((dir_ / "profiles/p1/config.json").c_str(), &st), 0);
  // 0022 picks the write bits of group and others. Put created the file through a plain stream, so
  // this looks at the mode after a replacement, not at that of a newly made file.
  EXPECT_EQ(st.st_mode & 0022, 0u);  // never writable by others, whatever the umask
}

TEST_F(ProfileTest, EveryFieldIsWrittenInItsOrder) {
  // The expected keys of the whole record, in file order. A field that is added, renamed or moved
  // in the record must be changed here too, or the comparison below fails.
  const char* const want[] = {"Name",
                              "KeepContext",
                              "EmbedCerts",
                              "LindmoorISO",
                              "HullrigImage",
                              "Memory",
                              "CPUs",
                              "DiskSize",
                              "Driver",
                              "HyperkitVpnKitSock",
                              "HyperkitVSockPorts",
                              "DockerEnv",
                              "ContainerVolumeMounts",
                              "InsecureRegistry",
                              "RegistryMirror",
                              "HostOnlyCIDR",
                              "HypervVirtualSwitch",
                              "HypervUseExternalSwitch",
                              "HypervExternalAdapter",
                              "KVMNetwork",
                              "KVMQemuURI",
                              "KVMGPU",
                              "KVMHidden",
                              "KVMNUMACount",
                              "APIServerPort",
                              "DockerOpt",
                              "DisableDriverMounts",
                              "NFSShare",
                              "NFSSharesRoot",
                              "UUID",
                              "NoVTXCheck",
                              "DNSProxy",
                              "HostDNSResolver",
                              "HostOnlyNicType",
                              "NatNicType",
                              "SSHIPAddress",
                              "SSHUser",
                              "SSHKey",
                              "SSHPort",
                              "KubernetesConfig",
                              "Nodes",
                              "Addons",
                              "CustomAddonImages",
                              "CustomAddonRegistries",
                              "VerifyComponents",
                              "StartHostTimeout",
                              "ScheduledStop",
                              "ExposedPorts",
                              "ListenAddress",
                              "Network",
                              "Subnet",
                              "MultiNodeRequested",
                              "ExtraDisks",
                              "CertExpiration",
                              "MountString",
                              "Mount9PVersion",
                              "MountGID",
                              "MountIP",
                              "MountMSize",
                              "MountOptions",
                              "MountPort",
                              "MountType",
                              "MountUID",
                              "BinaryMirror",
                              "DisableOptimizations",
                              "DisableMetrics",
                              "DisableCoreDNSLog",
                              "CustomQemuFirmwarePath",
                              "SocketVMnetClientPath",
                              "SocketVMnetPath",
                              "StaticIP",
                              "SSHAuthSock",
                              "SSHAgentPID",
                              "GPUs",
                              "HushgateInterval"};
  const char* const want_k8s[] = {"KubernetesVersion",   "ClusterName",
                                  "Namespace",           "APIServerHAVIP",
                                  "APIServerName",       "APIServerNames",
                                  "APIServerIPs",        "DNSDomain",
                                  "ContainerRuntime",    "CRISocket",
                                  "NetworkPlugin",       "FeatureGates",
                                  "ServiceCIDR",         "ImageRepository",
                                  "LoadBalancerStartIP", "LoadBalancerEndIP",
                                  "CustomIngressCert",   "RegistryAliases",
                                  "ExtraOptions",        "ShouldLoadCachedImages",
                                  "EnableDefaultCNI",    "CNI"};
  // Encodes a default record, which shows that fields without a value are written as well. The
  // check depends on Json keeping keys in the order of the text: sorted keys would put "CPUs"
  // before "Name" and fail.
  auto j = record_json::Json::parse(Encode(ClusterConfig{}));
  std::vector<std::string> keys, k8s_keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  for (const auto& [k, v] : j["KubernetesConfig"].items()) k8s_keys.push_back(k);
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(want), std::end(want)));
  EXPECT_EQ(k8s_keys, std::vector<std::string>(std::begin(want_k8s), std::end(want_k8s)));
  // An absent list or record keeps its key and has null as its value, instead of being left out.
  EXPECT_EQ(j["Nodes"], nullptr);
  EXPECT_EQ(j["ScheduledStop"], nullptr);
  EXPECT_EQ(j["KubernetesConfig"]["ExtraOptions"], nullptr);
}

TEST_F(ProfileTest, LoadReadsKeysWithoutRegardToCaseAndIgnoresUnknownOnes) {
  // Mixes lower and upper case keys at the top level and in nested records, adds an unknown key
  // with a nested value, and gives one list as null, which must load as absent.
  Put("p", R"({"driver": "docker", "Unknown": [1, {"x": null}], "MEMORY": 2048,
               "kubernetesconfig": {"ContainerRuntime": "cri-o", "kubernetesVersion": "v1.34.0"},
               "Nodes": [{"ip": "192.168.49.2", "ControlPlane": true}], "DockerEnv": null})");
  // Capturing has to start before Load, because the line checked below is logged during that call.
  auto log = platform::log::CaptureDiagnostic();
  // Goes through the free function and so through DefaultLoader, not loader_, since it is Load
  // that logs the summary.
  auto cc = Load("p", Dir());
  ASSERT_TRUE(cc) << cc.error().Text();
  EXPECT_EQ(cc->Driver, "docker");
  EXPECT_EQ(cc->Memory, 2048);
  ASSERT_TRUE(cc->Nodes.has_value());
  // Stops the test here if the size is wrong, as indexing an empty vector below would be
  // undefined.
  ASSERT_EQ(cc->Nodes->size(), 1u);
  EXPECT_EQ((*cc->Nodes)[0].IP, "192.168.49.2");
  EXPECT_TRUE((*cc->Nodes)[0].ControlPlane);
  EXPECT_FALSE(cc->DockerEnv.has_value());
  auto texts = log.sink().Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_THAT(texts[0], HasSubstr("Loaded profile config \"p\": Driver=docker, "
                                  "ContainerRuntime=cri-o, KubernetesVersion=v1.34.0"));
}

// Keys that are not in the file leave their fields at the defaults, so a profile with fewer fields
// than the record still loads.
TEST_F(ProfileTest, AnEmptyObjectLoadsAsAnEmptyRecord) {
  Put("p", "{}");
  auto cc = loader_.LoadConfigFromFile("p", Dir());
  ASSERT_TRUE(cc) << cc.error().Text();
  EXPECT_EQ(*cc, ClusterConfig{});
}

TEST_F(ProfileTest, AMissingProfileIsNotExistAndLogsNothing) {
  auto log = platform::log::CaptureDiagnostic();
  auto cc = Load("nope", Dir());
  ASSERT_FALSE(cc);
  EXPECT_EQ(cc.error().Text(), "cluster \"nope\" does not exist");
  // The typed detail is what lets a caller tell a missing cluster from a broken file without
  // comparing texts; its message must equal the error's text.
  ASSERT_NE(cc.error().As<ErrNotExist>(), nullptr);
  EXPECT_EQ(cc.error().As<ErrNotExist>()->message, cc.error().Text());
  EXPECT_TRUE(log.sink().Texts().empty());
}

// Each text must fail with an error that names the path to the bad value, such as "Nodes[0].Port"
// for a field of the first list element.
TEST_F(ProfileTest, ABrokenProfileIsAnErrorThatSaysWhatIsWrong) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The numbers sit just past their limits: 9223372036854775808 is 2^63, one more than an int64_t
  // holds, and 65536 is one more than a uint16_t holds. 1.5 is a JSON number but no integer. Where
  // the text is not JSON at all, as with a cut-off object or the byte 0xff, which cannot occur in
  // UTF-8, just the prefix is compared, so the parser's own wording is not fixed here.
  const Case cases[] = {
      {"", "unmarshal: "},
      {"{\"Name\": \"p\",", "unmarshal: "},
      {"[]", "unmarshal: profile: want an object, got array"},
      {R"({"Memory": "2G"})", "unmarshal: Memory: want an integer, got string"},
      {R"({"Memory": 1.5})", "unmarshal: Memory: want an integer, got number"},
      {R"({"Memory": 9223372036854775808})", "unmarshal: Memory: 9223372036854775808 is out"},
      {R"({"MountPort": 65536})", "unmarshal: MountPort: 65536 is out of range"},
      {R"({"MountPort": -1})", "unmarshal: MountPort: -1 is out of range"},
      {R"({"KeepContext": "yes"})", "unmarshal: KeepContext: want true or false, got string"},
      {R"({"DockerEnv": "A=b"})", "unmarshal: DockerEnv: want an array, got string"},
      {R"({"DockerEnv": ["A=b", 3]})", "unmarshal: DockerEnv[1]: want a string, got number"},
      {R"({"Addons": {"x": 1}})", "unmarshal: Addons[x]: want true or false, got number"},
      {R"({"Nodes": [{"Port": "22"}]})", "unmarshal: Nodes[0].Port: want an integer"},
      {R"({"ScheduledStop": 5})", "unmarshal: ScheduledStop: want an object, got number"},
      {R"({"KubernetesConfig": {"APIServerIPs": ["10.0.0.300"]}})",
       "unmarshal: KubernetesConfig.APIServerIPs[0]: invalid IP address: \"10.0.0.300\""},
      {R"({"KubernetesConfig": {"ExtraOptions": [{"Key": false}]}})",
       "unmarshal: KubernetesConfig.ExtraOptions[0].Key: want a string, got boolean"},
      {"{\"Name\": \"\xff\"}", "unmarshal: "},
  };
  for (const Case& c : cases) {
    // Reuses one profile for all cases; each text overwrites the one before.
    Put("p", c.text);
    auto cc = loader_.LoadConfigFromFile("p", Dir());
    ASSERT_FALSE(cc) << c.text;
    EXPECT_THAT(cc.error().Text(), StartsWith(c.want)) << c.text;
  }
}

TEST_F(ProfileTest, ANameThatLeavesItsDirectoryIsRefused) {
  // The last name is built with an explicit length of 3, because a plain literal would end at the
  // NUL and give "a", which is a valid name.
  const std::string names[] = {"", ".", "..", "a/b", "../x", "x/", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    auto path = ProfileFilePath(name, Dir());
    ASSERT_FALSE(path) << name;
    EXPECT_THAT(path.error().Text(), StartsWith("invalid profile name ")) << name;
    // Loading and writing must refuse the name as well, not just the function that builds the
    // path.
    EXPECT_FALSE(loader_.LoadConfigFromFile(name, Dir())) << name;
    EXPECT_FALSE(loader_.WriteConfigToFile(name, ClusterConfig{}, Dir())) << name;
  }
  // Dots are refused only when they are the whole name, so "..p.." passes. The doubled and the
  // trailing slash of the state directory drop out: "/s//t/" becomes "/s/t".
  EXPECT_EQ(*ProfileFilePath("..p..", "/s//t/"), "/s/t/profiles/..p../config.json");
}

TEST_F(ProfileTest, WritingWithoutTheProfileDirectoryFails) {
  auto st = loader_.WriteConfigToFile("new", ClusterConfig{}, Dir());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "open " + Dir() + "/profiles/new/config.json: no such file or directory");
  // Not even the parent directory may appear as a side effect of the failed write.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "profiles"));
}

TEST_F(ProfileTest, AnUnreadableProfileIsPermissionDenied) {
  // Root can read a file whatever its mode, so the load below would succeed and the test would
  // fail for no good reason.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Put("p", "{}");
  // Mode 0 takes the read permission from the owner too, which is the user running the test.
  ASSERT_EQ(chmod((dir_ / "profiles/p/config.json").c_str(), 0), 0);
  auto cc = loader_.LoadConfigFromFile("p", Dir());
  ASSERT_FALSE(cc);
  EXPECT_NE(cc.error().As<ErrPermissionDenied>(), nullptr);
  EXPECT_THAT(cc.error().Text(), HasSubstr("permission denied"));
}

TEST_F(ProfileTest, AProfileThatIsNoRegularFileIsRefused) {
  std::filesystem::create_directories(dir_ / "profiles/p");
  // A named pipe has the right name but is no regular file. An ordinary blocking open for reading
  // would wait for a writer that never comes, so the load must refuse it rather than hang.
  ASSERT_EQ(mkfifo((dir_ / "profiles/p/config.json").c_str(), 0600), 0);
  auto cc = loader_.LoadConfigFromFile("p", Dir());
  ASSERT_FALSE(cc);
  EXPECT_THAT(cc.error().Text(), HasSubstr("is not a regular file"));
}

TEST(RecordFormat, PrintsFieldNamesInOrder) {
  // Filled by position, so the order of the values follows the order of the fields in Node, which
  // is also the printed order.
  Node n{"m02", "192.168.49.3", 22, "v1.30.4", "docker", false, true};
  EXPECT_EQ(fmt::format("{}", n),
            "{Name:m02 IP:192.168.49.3 Port:22 KubernetesVersion:v1.30.4 ContainerRuntime:docker "
            "ControlPlane:false Worker:true}");
  const std::string all = fmt::format("{}", FullRecord());
  // An empty string prints as nothing after its colon, leaving just the blank that separates it
  // from the next field.
  EXPECT_THAT(all, StartsWith("{Name:p1 KeepContext:true EmbedCerts:false LindmoorISO: "));
  // An absent list prints as [], unlike the null of the JSON form. Items are joined by blanks
  // without quotes, so "A=b <&>" and the next item run on as one text.
  EXPECT_THAT(all, HasSubstr(" HyperkitVSockPorts:[] DockerEnv:[A=b <&> \u00e9t\u00e9] "));
  EXPECT_THAT(all, HasSubstr(" ExtraOptions:[{Component:kubelet Key:max-pods Value:110}] "));
  // A std::map iterates by key, so "dashboard" comes before "hushgate" however the entries were
  // added.
  EXPECT_THAT(all, HasSubstr(" Addons:map[dashboard:false hushgate:true] "));
  // Printed durations use units instead of the nanoseconds of the JSON form: 6 minutes is 6m0s and
  // 90 seconds is 1m30s.
  EXPECT_THAT(all, HasSubstr(" StartHostTimeout:6m0s ScheduledStop:{InitiationTime:1700000000 "
                             "Duration:1m30s} "));
  EXPECT_THAT(all, HasSubstr(" APIServerIPs:[10.0.0.1 fd00::1] "));
  EXPECT_THAT(all, HasSubstr(" HushgateInterval:1m0s}"));
  // An absent record prints as <nil>, while an absent list prints as [].
  EXPECT_THAT(fmt::format("{}", ClusterConfig{}), HasSubstr(" ScheduledStop:<nil> "));
}

}  // namespace
}  // namespace lindmoor::config
