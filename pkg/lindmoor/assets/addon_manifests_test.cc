// Renders every add-on's templates the way a deploying tool would, with the
// table's own images and registries, with overriding registries and with
// each legacy switch both ways, and checks what the cluster would be given:
// documents it can take, selectors that find their own pods and no one
// else's, named ports that exist, service accounts and roles that exist,
// every image of the row with the registry that the override rules choose,
// no DNS domain but the cluster's, and the rights that the add-ons' programs
// ask of the API server.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include <gtest/gtest.h>

#include "pkg/lindmoor/assets/addons.h"

namespace lindmoor::assets {
namespace {

using platform::tmpl::Value;

// What the deploying tool chooses besides the table.
struct Variant {
  const char* label;
  const char* image_repository;
  const char* custom_registry;  // given for every image key, or empty
  bool legacy;
};

constexpr Variant kVariants[] = {
    {"table registries", "", "", false},
    {"table registries, legacy", "", "", true},
    {"image repository", "repo.example/", "", false},
    {"image repository without a closing slash", "repo.example", "", false},
    {"custom registries over the image repository", "repo.example/", "custom.example/", true},
};

// Two image lines write the image repository or a fixed registry, joined to
// the image by one "/", and ignore the per-image overrides.
const std::set<std::pair<std::string, std::string>> kFixedRegistryImages = {
    {"nvidia-driver-installer", "Pause"},
    {"registry-aliases", "CoreDNSPatcher"},
};

// Roles that every cluster has.
const std::set<std::pair<std::string, std::string>> kBuiltinRoles = {
    {"ClusterRole", "cluster-admin"},
    {"ClusterRole", "admin"},
    {"ClusterRole", "edit"},
    {"ClusterRole", "view"},
    {"Role", "extension-apiserver-authentication-reader"},
};

// The cluster's DNS domain, which is not the usual default: a file that
// names the default instead of the cluster's own shows.
constexpr const char* kDNSDomain = "hush.test";
constexpr const char* kDefaultDNSDomain = "cluster.local";

// A stand-in reference per image key, so that a rendered image line shows
// which key it read. It ends in a colon, as the storage provisioner's does
// when the build gives no version: an unquoted image line would not parse.
std::string Probe(const std::string& key) { return "probe-" + key + ":"; }

Value RenderData(const Addon& row, const Variant& v) {
  Value images = Value::object();
  Value registries = Value::object();
  Value custom = Value::object();
  for (const auto& [key, ref] : row.Images) images[key] = Probe(key);
  for (const auto& [key, registry] : row.Registries) {
    registries[key] = registry + "/";
    if (*v.custom_registry != '\0') custom[key] = v.custom_registry;
  }
  return {
      {"Images", images},
      {"Registries", registries},
      {"CustomRegistries", custom},
      {"ImageRepository", v.image_repository},
      {"NetworkInfo",
       {{"ControlPlaneNodeIP", "192.168.49.2"},
        {"ControlPlaneNodePort", 8443},
        {"DNSDomain", kDNSDomain}}},
      {"IngressAPIVersion", v.legacy ? "v1beta1" : "v1"},
      {"PreOneTwentyKubernetes", v.legacy},
      {"CustomIngressCert", v.legacy ? "kube-system/mkcert" : ""},
      {"LegacyPodSecurityPolicy", v.legacy},
      {"LegacyRuntimeClass", v.legacy},
      {"ContainerRuntime", "containerd"},
      {"HushgateInterval", "1m0s"},
      {"RegistryAliases", "example.com test.com"},
      {"LoadBalancerStartIP", "192.168.49.100"},
      {"LoadBalancerEndIP", "192.168.49.120"},
      {"Environment", {{"MockGoogleToken", "true"}}},
  };
}

// yaml-cpp's nodes throw on a step below a missing key, so the documents are
// read as JSON values: maps, lists, and every scalar as its text.
Value ToJson(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map: {
      Value out = Value::object();
      for (const auto& kv : n) out[kv.first.as<std::string>()] = ToJson(kv.second);
      return out;
    }
    case YAML::NodeType::Sequence: {
      Value out = Value::array();
      for (const auto& item : n) out.push_back(ToJson(item));
      return out;
    }
    case YAML::NodeType::Scalar:
      return n.as<std::string>();
    default:
      return nullptr;
  }
}

// The value at `path` below `n`, or null when any step is missing.
Value At(const Value& n, std::initializer_list<const char*> path) {
  const Value* cur = &n;
  for (const char* key : path) {
    if (!cur->is_object() || !cur->contains(key)) return nullptr;
    cur = &(*cur)[key];
  }
  return *cur;
}

std::string Str(const Value& n) { return n.is_string() ? n.get<std::string>() : ""; }

using Labels = std::map<std::string, std::string>;

Labels LabelMap(const Value& n) {
  Labels out;
  if (n.is_object()) {
    for (const auto& [k, v] : n.items()) out[k] = Str(v);
  }
  return out;
}

bool Within(const Labels& selector, const Labels& labels) {
  for (const auto& [k, v] : selector) {
    auto it = labels.find(k);
    if (it == labels.end() || it->second != v) return false;
  }
  return true;
}

// One rendered document and where it came from.
struct Doc {
  std::string file;
  Value node;
  std::string kind;
  std::string name;
  std::string ns;
};

// A pod's template (or the pod itself) inside a document, or null.
Value PodOf(const Doc& d) {
  if (d.kind == "Pod") return d.node;
  if (d.kind == "CronJob") return At(d.node, {"spec", "jobTemplate", "spec", "template"});
  return At(d.node, {"spec", "template"});
}

// Every container of a pod spec.
std::vector<Value> Containers(const Value& pod_spec) {
  std::vector<Value> out;
  for (const char* list : {"initContainers", "containers"}) {
    Value l = At(pod_spec, {list});
    if (l.is_array()) {
      for (const auto& c : l) out.push_back(c);
    }
  }
  return out;
}

// The documents and checks of one row under one variant.
class RowCheck {
 public:
  RowCheck(const Addon& row, const Variant& v) : row_(row), v_(v) {}

  void Run() {
    Load();
    CheckSelectors();
    CheckAccounts();
    CheckImages();
  }

  // Renders and parses the row's files.
  void Load() {
    Value data = RenderData(row_, v_);
    for (const BinAsset& asset : row_.Assets) {
      auto bytes = asset.Files().ReadFile(asset.SourcePath);
      ASSERT_TRUE(bytes) << asset.SourcePath;
      std::string text(*bytes);
      bool is_template = asset.Template() != nullptr;
      if (is_template) {
        auto rendered = asset.Template()->Execute(data);
        ASSERT_TRUE(rendered) << asset.SourcePath << ": " << rendered.error().Text();
        text = std::move(*rendered);
        rendered_.push_back(text);
        EXPECT_EQ(text.find("<no value>"), std::string::npos)
            << asset.SourcePath << " reads a field that nothing gives it:\n"
            << text;
      }
      EXPECT_EQ(text.find(kDefaultDNSDomain), std::string::npos)
          << asset.SourcePath << " names the DNS domain " << kDefaultDNSDomain
          << " where the cluster's is " << kDNSDomain;
      const std::string& target = asset.TargetName;
      if (target.ends_with(".yaml") || target.ends_with(".yml")) {
        Parse(asset.SourcePath, text, is_template);
      }
    }
  }

  // Whether the row's roles, through its bindings, let the service account
  // ns/account do `verb` on every object of `resource` in the API group.
  bool Allows(const std::string& ns, const std::string& account, const std::string& group,
              const std::string& resource, const std::string& verb) const {
    auto has = [](const Value& list, const std::string& want) {
      if (!list.is_array()) return false;
      for (const Value& v : list) {
        if (Str(v) == want || Str(v) == "*") return true;
      }
      return false;
    };
    for (const Doc& binding : docs_) {
      if (binding.kind != "RoleBinding" && binding.kind != "ClusterRoleBinding") continue;
      bool bound = false;
      Value subjects = At(binding.node, {"subjects"});
      for (const Value& s : subjects.is_array() ? subjects : Value::array()) {
        std::string s_ns = At(s, {"namespace"}).is_null() ? binding.ns : Str(At(s, {"namespace"}));
        bound = bound || (Str(At(s, {"kind"})) == "ServiceAccount" &&
                          Str(At(s, {"name"})) == account && s_ns == ns);
      }
      if (!bound) continue;
      std::string role_kind = Str(At(binding.node, {"roleRef", "kind"}));
      std::string role = Str(At(binding.node, {"roleRef", "name"}));
      for (const Doc& r : docs_) {
        if (r.kind != role_kind || r.name != role) continue;
        if (role_kind == "Role" && r.ns != binding.ns) continue;
        Value rules = At(r.node, {"rules"});
        for (const Value& rule : rules.is_array() ? rules : Value::array()) {
          if (!At(rule, {"resourceNames"}).is_null()) continue;  // some objects only
          if (has(At(rule, {"apiGroups"}), group) && has(At(rule, {"resources"}), resource) &&
              has(At(rule, {"verbs"}), verb)) {
            return true;
          }
        }
      }
    }
    return false;
  }

 private:
  void Parse(const std::string& file, const std::string& text, bool is_template) {
    std::vector<YAML::Node> nodes;
    try {
      nodes = YAML::LoadAll(text);
    } catch (const YAML::Exception& e) {
      ADD_FAILURE() << file << " does not parse: " << e.what() << "\n" << text;
      return;
    }
    for (const YAML::Node& yaml : nodes) {
      if (yaml.IsNull()) continue;  // an empty document, such as one a switch left out
      Value n = ToJson(yaml);
      if (!n.is_object()) {
        ADD_FAILURE() << file << ": a document that is not a map";
        continue;
      }
      Doc d{file, n, Str(At(n, {"kind"})), Str(At(n, {"metadata", "name"})),
            At(n, {"metadata", "namespace"}).is_null() ? "default"
                                                       : Str(At(n, {"metadata", "namespace"}))};
      EXPECT_FALSE(Str(At(n, {"apiVersion"})).empty()) << file << ": a document without apiVersion";
      EXPECT_FALSE(d.kind.empty()) << file << ": a document without kind";
      EXPECT_FALSE(d.name.empty()) << file << ": a " << d.kind << " without a name";
      if (is_template) templated_.push_back(d);
      docs_.push_back(std::move(d));
    }
  }

  bool Defined(const std::string& kind, const std::string& name, const std::string* ns) const {
    for (const Doc& d : docs_) {
      if (d.kind == kind && d.name == name && (ns == nullptr || d.ns == *ns)) return true;
    }
    return false;
  }

  void CheckSelectors() const {
    struct PodInfo {
      std::string ns;
      Labels labels;
      std::set<std::string> port_names;
    };
    std::vector<PodInfo> pods;
    std::vector<const Doc*> pod_docs;  // beside pods
    std::vector<std::pair<const Doc*, Labels>> selectors;
    for (const Doc& d : docs_) {
      Value pod = PodOf(d);
      if (!pod.is_object()) continue;
      PodInfo info{d.ns, LabelMap(At(pod, {"metadata", "labels"})), {}};
      for (const Value& c : Containers(At(pod, {"spec"}))) {
        std::set<std::string> own = PortNames(c);
        info.port_names.insert(own.begin(), own.end());
        CheckProbes(d, c, own);
      }
      pods.push_back(info);
      pod_docs.push_back(&d);
      Value selector = At(d.node, {"spec", "selector"});
      if (d.kind == "Pod" || selector.is_null()) continue;
      Labels want = d.kind == "ReplicationController" ? LabelMap(selector)
                                                      : LabelMap(At(selector, {"matchLabels"}));
      EXPECT_FALSE(want.empty()) << d.file << ": " << d.kind << " " << d.name
                                 << " selects nothing by its labels";
      EXPECT_TRUE(Within(want, info.labels))
          << d.file << ": " << d.kind << " " << d.name << " selects pods it does not make";
      selectors.push_back({&d, want});
    }
    // Two controllers whose selectors take each other's pods fight over them.
    for (const auto& [owner, want] : selectors) {
      for (std::size_t i = 0; i < pods.size(); ++i) {
        if (pod_docs[i] == owner || pods[i].ns != owner->ns) continue;
        EXPECT_FALSE(Within(want, pods[i].labels))
            << owner->file << ": " << owner->kind << " " << owner->name
            << " also selects the pods of " << pod_docs[i]->kind << " " << pod_docs[i]->name;
      }
    }
    for (const Doc& d : docs_) {
      if (d.kind != "Service") continue;
      Labels selector = LabelMap(At(d.node, {"spec", "selector"}));
      if (selector.empty()) continue;  // endpoints kept by someone else
      std::vector<const PodInfo*> selected;
      for (const PodInfo& p : pods) {
        if (p.ns == d.ns && Within(selector, p.labels)) selected.push_back(&p);
      }
      EXPECT_FALSE(selected.empty())
          << d.file << ": Service " << d.name << " in " << d.ns << " selects no pod of the add-on";
      Value ports = At(d.node, {"spec", "ports"});
      if (selected.empty() || !ports.is_array()) continue;
      for (const Value& port : ports) {
        std::string target = Str(At(port, {"targetPort"}));
        if (!IsPortName(target)) continue;
        bool named = false;
        for (const PodInfo* p : selected) named = named || p->port_names.contains(target);
        EXPECT_TRUE(named) << d.file << ": Service " << d.name << " sends to the port " << target
                           << ", which no pod it selects names";
      }
    }
  }

  static bool IsPortName(const std::string& port) {
    return !port.empty() && port.find_first_not_of("0123456789") != std::string::npos;
  }

  static std::set<std::string> PortNames(const Value& container) {
    std::set<std::string> out;
    Value ports = At(container, {"ports"});
    if (ports.is_array()) {
      for (const Value& p : ports) out.insert(Str(At(p, {"name"})));
    }
    return out;
  }

  // A probe that names a port must name one of its own container's.
  static void CheckProbes(const Doc& d, const Value& container, const std::set<std::string>& own) {
    for (const char* probe : {"livenessProbe", "readinessProbe", "startupProbe"}) {
      for (const char* handler : {"httpGet", "tcpSocket"}) {
        std::string port = Str(At(container, {probe, handler, "port"}));
        if (!IsPortName(port)) continue;
        EXPECT_TRUE(own.contains(port))
            << d.file << ": the " << probe << " of container " << Str(At(container, {"name"}))
            << " asks the port " << port << ", which the container does not name";
      }
    }
  }

  void CheckAccounts() const {
    for (const Doc& d : docs_) {
      Value pod = PodOf(d);
      if (!pod.is_object()) continue;
      std::string account = Str(At(pod, {"spec", "serviceAccountName"}));
      if (account.empty()) account = Str(At(pod, {"spec", "serviceAccount"}));
      if (account.empty() || account == "default") continue;
      EXPECT_TRUE(Defined("ServiceAccount", account, &d.ns))
          << d.file << ": " << d.kind << " " << d.name << " runs as service account " << account
          << ", which the add-on does not define in " << d.ns;
    }
    for (const Doc& d : docs_) {
      if (d.kind != "RoleBinding" && d.kind != "ClusterRoleBinding") continue;
      Value subjects = At(d.node, {"subjects"});
      if (!subjects.is_array()) subjects = Value::array();
      for (const Value& s : subjects) {
        if (Str(At(s, {"kind"})) != "ServiceAccount" || Str(At(s, {"name"})) == "default") continue;
        std::string ns = At(s, {"namespace"}).is_null() ? d.ns : Str(At(s, {"namespace"}));
        EXPECT_TRUE(Defined("ServiceAccount", Str(At(s, {"name"})), &ns))
            << d.file << ": " << d.kind << " " << d.name << " binds the undefined account " << ns
            << "/" << Str(At(s, {"name"}));
      }
      std::string role_kind = Str(At(d.node, {"roleRef", "kind"}));
      std::string role = Str(At(d.node, {"roleRef", "name"}));
      bool builtin = kBuiltinRoles.contains({role_kind, role}) ||
                     (role_kind == "ClusterRole" && role.starts_with("system:"));
      if (builtin) continue;
      EXPECT_TRUE(Defined(role_kind, role, role_kind == "Role" ? &d.ns : nullptr))
          << d.file << ": " << d.kind << " " << d.name << " binds the undefined " << role_kind
          << " " << role;
    }
  }

  // The registry part that the override rules give an image key's line.
  std::string WantRegistry(const std::string& key) const {
    if (kFixedRegistryImages.contains({row_.Name(), key})) {
      std::string repo = v_.image_repository;
      if (repo.empty()) return row_.Registries.at(key) + "/";
      return repo.ends_with('/') ? repo : repo + "/";
    }
    std::string registry_key = key;
    if (!row_.Registries.contains(key) && row_.Registries.size() == 1) {
      registry_key = row_.Registries.begin()->first;  // one registry for the whole row
    }
    if (*v_.custom_registry != '\0') return v_.custom_registry;
    if (*v_.image_repository != '\0') return v_.image_repository;
    auto it = row_.Registries.find(registry_key);
    return it == row_.Registries.end() ? "" : it->second + "/";
  }

  void CheckImages() const {
    for (const Doc& d : templated_) {
      Value pod = PodOf(d);
      if (!pod.is_object()) continue;
      for (const Value& c : Containers(At(pod, {"spec"}))) {
        std::string image = Str(At(c, {"image"}));
        std::size_t at = image.find("probe-");
        if (at == std::string::npos) {
          ADD_FAILURE() << d.file << ": container " << Str(At(c, {"name"})) << " names the image "
                        << image << ", which is not one of the row's";
          continue;
        }
        std::string key = image.substr(at + 6, image.size() - at - 7);
        EXPECT_EQ(image, WantRegistry(key) + Probe(key)) << d.file << ": the image line of " << key;
      }
    }
    // An image may also reach the cluster inside a configuration, such as a
    // helper pod's text or a catalogue's source.
    for (const auto& [key, ref] : row_.Images) {
      std::string want = WantRegistry(key) + Probe(key);
      bool used = false;
      for (const std::string& text : rendered_) used = used || text.find(want) != std::string::npos;
      EXPECT_TRUE(used) << "no template names the image " << key << " as " << want;
    }
  }

  const Addon& row_;
  const Variant& v_;
  std::vector<Doc> docs_;
  std::vector<Doc> templated_;
  std::vector<std::string> rendered_;
};

// What the add-ons' programs ask of the API server, which a render shows
// nowhere else: the account, and what it must be let do.
struct Need {
  const char* row;
  const char* ns;
  const char* account;
  const char* group;
  const char* resource;
  std::vector<std::string> verbs;
};

const std::vector<std::string> kRead = {"get", "list", "watch"};

TEST(AddonManifestsTest, AccountsMayDoWhatTheirProgramsAsk) {
  const std::vector<Need> needs = {
      // The cluster API finds its agents through the agent service's
      // endpoints, and follows the workloads whose logs it serves.
      {"kubetail", "kubetail-system", "kubetail-cluster-api", "", "endpoints", kRead},
      {"kubetail", "kubetail-system", "kubetail-cluster-api", "discovery.k8s.io", "endpointslices",
       kRead},
      {"kubetail", "kubetail-system", "kubetail-cluster-api", "", "pods", kRead},
      {"kubetail", "kubetail-system", "kubetail-cluster-agent", "", "pods/log", kRead},
      // The storage provisioner watches for its lock's Endpoints object.
      {"storage-provisioner", "kube-system", "storage-provisioner", "", "endpoints", {"watch"}},
  };
  for (const Need& n : needs) {
    RowCheck check(Addons().at(n.row), kVariants[0]);
    check.Load();
    for (const std::string& verb : n.verbs) {
      EXPECT_TRUE(check.Allows(n.ns, n.account, n.group, n.resource, verb))
          << n.row << ": " << n.ns << "/" << n.account << " may not " << verb << " "
          << (*n.group != '\0' ? std::string(n.group) + "/" : "") << n.resource;
    }
  }
}

TEST(AddonManifestsTest, EveryRowRendersToDocumentsTheClusterCanTake) {
  for (const auto& [name, row] : Addons()) {
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(name + " with " + v.label);
      RowCheck(row, v).Run();
    }
  }
}

}  // namespace
}  // namespace lindmoor::assets
