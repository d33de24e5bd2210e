/*
 * Converts request records to JSON texts and engine answers back to records. On the way out, an
 * ordered JSON tree is built, for the container and host records by ToJ overloads that call one
 * another down to strings and numbers, and Dump turns the tree into escaped text. On the way in,
 * ParseObject yields an object, and each decoder walks its keys, lowers their case and copies the
 * values it knows. The functions share no state, and bad text or a value of the wrong kind comes
 * back as an error result.
 */
#include "dockerclient/records.h"

#include <cctype>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/json/json.h"

namespace castwick::dockerclient {
namespace {

using J = nlohmann::ordered_json;

// Declared before they are defined: each may call any other.
template <class T>
  requires std::is_arithmetic_v<T>
J ToJ(T v) {
  return v;
}
J ToJ(const std::string& s) { return s; }
// The container templates need these declarations ahead of their bodies: argument-dependent lookup
// does not reach into an unnamed namespace, so a template sees only the overloads declared before
// it. A new record type held in a list, map or optional must be declared here too.
template <class T>
J ToJ(const std::vector<T>& v);
template <class T>
J ToJ(const std::map<std::string, T>& m);
template <class T>
J ToJ(const std::optional<T>& o);
template <class T, size_t N>
J ToJ(const std::array<T, N>& a);
J ToJ(const std::set<std::string>& s);
// nlohmann reads a braced list as an object when every entry is a pair that starts with a string,
// and ordered_json keeps the pairs as written. The short records below rely on the same rule.
J ToJ(const PortBinding& p) { return J{{"HostIp", p.HostIp}, {"HostPort", p.HostPort}}; }
J ToJ(const DeviceMapping& d);
J ToJ(const RestartPolicy& r);
J ToJ(const Ulimit& u);
J ToJ(const LogConfig& l);
J ToJ(const WeightDevice& w);
J ToJ(const ThrottleDevice& t);
J ToJ(const EndpointIPAMConfig& c);
J ToJ(const EndpointSettings& e);
J ToJ(const NetworkingConfig& n);
J ToJ(const HostConfig& h);

template <class T>
J ToJ(const std::vector<T>& v) {
  // Starting from an explicit array makes an empty list come out as [], where a default value
  // would be null.
  J j = J::array();
  for (const T& e : v) j.push_back(ToJ(e));
  return j;
}
template <class T>
J ToJ(const std::map<std::string, T>& m) {
  J j = J::object();
  // Keys come out in the sorted order of std::map, and an absent optional as the mapped value
  // still gets its key, with null.
  for (const auto& [k, v] : m) j[k] = ToJ(v);
  return j;
}
// A set holding "2376/tcp" becomes {"2376/tcp":{}}, and an empty set becomes {}.
J ToJ(const std::set<std::string>& s) {
  J j = J::object();
  for (const std::string& k : s) j[k] = J::object();
  return j;
}
template <class T>
J ToJ(const std::optional<T>& o) {
  // An absent Cmd gives null, while a Cmd holding an empty list goes on to the vector overload and
  // gives [].
  return o ? ToJ(*o) : J(nullptr);
}
template <class T, size_t N>
J ToJ(const std::array<T, N>& a) {
  J j = J::array();
  for (const T& e : a) j.push_back(ToJ(e));
  return j;
}

J ToJ(const DeviceMapping& d) {
  return J{{"PathOnHost", d.PathOnHost},
           {"PathInContainer", d.PathInContainer},
           {"CgroupPermissions", d.CgroupPermissions}};
}
J ToJ(const RestartPolicy& r) {
  return J{{"Name", r.Name}, {"MaximumRetryCount", r.MaximumRetryCount}};
}
J ToJ(const Ulimit& u) { return J{{"name", u.Name}, {"soft", u.Soft}, {"hard", u.Hard}}; }
J ToJ(const LogConfig& l) { return J{{"type", l.Type}, {"config", ToJ(l.Config)}}; }
J ToJ(const WeightDevice& w) { return J{{"Path", w.Path}, {"Weight", w.Weight}}; }
J ToJ(const ThrottleDevice& t) { return J{{"Path", t.Path}, {"Rate", t.Rate}}; }
// With both addresses empty this gives {}, which differs from the null written when the whole
// record is absent.
J ToJ(const EndpointIPAMConfig& c) {
  J j = J::object();
  if (!c.IPv4Address.empty()) j["IPv4Address"] = c.IPv4Address;
  if (!c.IPv6Address.empty()) j["IPv6Address"] = c.IPv6Address;
  return j;
}
J ToJ(const EndpointSettings& e) {
  J j = J::object();
  j["IPAMConfig"] = ToJ(e.IPAMConfig);
  j["Links"] = ToJ(e.Links);
  j["Aliases"] = ToJ(e.Aliases);
  j["NetworkID"] = e.NetworkID;
  j["EndpointID"] = e.EndpointID;
  j["Gateway"] = e.Gateway;
  j["IPAddress"] = e.IPAddress;
  j["IPPrefixLen"] = e.IPPrefixLen;
  j["IPv6Gateway"] = e.IPv6Gateway;
  j["GlobalIPv6Address"] = e.GlobalIPv6Address;
  j["GlobalIPv6PrefixLen"] = e.GlobalIPv6PrefixLen;
  j["MacAddress"] = e.MacAddress;
  return j;
}
J ToJ(const NetworkingConfig& n) { return J{{"EndpointsConfig", ToJ(n.EndpointsConfig)}}; }

// ordered_json appends a key at its first assignment, so the order of these lines is the order of
// the keys in the body. A field added to the record is not sent until it gets a line here, and the
// compiler does not notice when one is lacking.
J ToJ(const HostConfig& h) {
  J j = J::object();
  j["Binds"] = ToJ(h.Binds);
  j["ContainerIDFile"] = h.ContainerIDFile;
  j["LxcConf"] = ToJ(h.LxcConf);
  j["Memory"] = h.Memory;
  j["MemoryReservation"] = h.MemoryReservation;
  j["MemorySwap"] = h.MemorySwap;
  j["KernelMemory"] = h.KernelMemory;
  j["CpuShares"] = h.CpuShares;
  j["CpuPeriod"] = h.CpuPeriod;
  j["CpusetCpus"] = h.CpusetCpus;
  j["CpusetMems"] = h.CpusetMems;
  j["CpuQuota"] = h.CpuQuota;
  j["BlkioWeight"] = h.BlkioWeight;
  j["OomKillDisable"] = h.OomKillDisable;
  j["MemorySwappiness"] = h.MemorySwappiness;
  j["Privileged"] = h.Privileged;
  j["PortBindings"] = ToJ(h.PortBindings);
  j["Links"] = ToJ(h.Links);
  j["PublishAllPorts"] = h.PublishAllPorts;
  j["Dns"] = ToJ(h.Dns);
  j["DNSOptions"] = ToJ(h.DNSOptions);
  j["DnsSearch"] = ToJ(h.DnsSearch);
  j["ExtraHosts"] = ToJ(h.ExtraHosts);
  j["VolumesFrom"] = ToJ(h.VolumesFrom);
  j["Devices"] = ToJ(h.Devices);
  j["NetworkMode"] = h.NetworkMode;
  j["IpcMode"] = h.IpcMode;
  j["PidMode"] = h.PidMode;
  j["UTSMode"] = h.UTSMode;
  j["CapAdd"] = ToJ(h.CapAdd);
  j["CapDrop"] = ToJ(h.CapDrop);
  j["GroupAdd"] = ToJ(h.GroupAdd);
  j["RestartPolicy"] = ToJ(h.RestartPolicy);
  j["SecurityOpt"] = ToJ(h.SecurityOpt);
  j["ReadonlyRootfs"] = h.ReadonlyRootfs;
  j["Ulimits"] = ToJ(h.Ulimits);
  j["LogConfig"] = ToJ(h.LogConfig);
  j["CgroupParent"] = h.CgroupParent;
  j["ConsoleSize"] = ToJ(h.ConsoleSize);
  j["VolumeDriver"] = h.VolumeDriver;
  j["OomScoreAdj"] = h.OomScoreAdj;
  j["Tmpfs"] = ToJ(h.Tmpfs);
  // The test on ShmSize also checks its neighbours, so this line has to stay between Tmpfs and
  // BlkioWeightDevice.
  if (h.ShmSize != 0) j["ShmSize"] = h.ShmSize;
  j["BlkioWeightDevice"] = ToJ(h.BlkioWeightDevice);
  j["BlkioDeviceReadBps"] = ToJ(h.BlkioDeviceReadBps);
  j["BlkioDeviceWriteBps"] = ToJ(h.BlkioDeviceWriteBps);
  j["BlkioDeviceReadIOps"] = ToJ(h.BlkioDeviceReadIOps);
  j["BlkioDeviceWriteIOps"] = ToJ(h.BlkioDeviceWriteIOps);
  return j;
}

J ToJ(const ContainerConfig& c) {
  J j = J::object();
  j["Hostname"] = c.Hostname;
  j["Domainname"] = c.Domainname;
  j["User"] = c.User;
  j["AttachStdin"] = c.AttachStdin;
  j["AttachStdout"] = c.AttachStdout;
  j["AttachStderr"] = c.AttachStderr;
  j["ExposedPorts"] = ToJ(c.ExposedPorts);
  j["Tty"] = c.Tty;
  j["OpenStdin"] = c.OpenStdin;
  j["StdinOnce"] = c.StdinOnce;
  j["Env"] = ToJ(c.Env);
  j["Cmd"] = ToJ(c.Cmd);
  j["Image"] = c.Image;
  j["Volumes"] = ToJ(c.Volumes);
  j["WorkingDir"] = c.WorkingDir;
  j["Entrypoint"] = ToJ(c.Entrypoint);
  j["NetworkDisabled"] = c.NetworkDisabled;
  j["MacAddress"] = c.MacAddress;
  j["OnBuild"] = ToJ(c.OnBuild);
  j["Labels"] = ToJ(c.Labels);
  j["StopSignal"] = c.StopSignal;
  j["VolumeDriver"] = c.VolumeDriver;
  j["Memory"] = c.Memory;
  j["MemorySwap"] = c.MemorySwap;
  j["CpuShares"] = c.CpuShares;
  j["Cpuset"] = c.Cpuset;
  j["PortSpecs"] = ToJ(c.PortSpecs);
  // Both nested records are plain members, not optionals, so they are written as objects even when
  // the caller set nothing in them.
  j["HostConfig"] = ToJ(c.HostConfig);
  j["NetworkingConfig"] = ToJ(c.NetworkingConfig);
  return j;
}

platform::Result<std::string> Dump(const J& j) {
  std::string text;
  try {
    text = j.dump();
  } catch (const J::exception& e) {
    return platform::Errorf("json: {}", e.what());
  }
  // Outside texts JSON has none of these characters, so every one is inside a text.
  std::string out;
  // Only a starting size: each escaped <, > or & grows from one byte to six.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // Line and paragraph separators end a line in JavaScript.
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // The separator takes three bytes, e2 80 a8 or e2 80 a9. Two are skipped here and the third
      // by the loop's own step.
      i += 2;
    } else {
      // Other characters that start with e2, such as the euro sign e2 82 ac, pass through here one
      // byte at a time.
      out.push_back(c);
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, which a byte above 0x7f would be
  // where char is signed, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The answer as an object, or an error; null reads as an empty object.
platform::Result<nlohmann::json> ParseObject(std::string_view text) {
  TRY(nlohmann::json j, Wrap(platform::json::Parse(text), "json: invalid answer"));
  if (j.is_null()) return nlohmann::json::object();
  if (!j.is_object()) return platform::Error("json: answer is not an object");
  return j;
}

// A null leaves out as it was, so a field keeps its default or the value an earlier spelling of
// the key gave it. The key serves only the error message and appears there as the answer spelled
// it.
platform::Status Text(const nlohmann::json& v, std::string_view key, std::string& out) {
  if (v.is_null()) return platform::Ok();
  if (!v.is_string()) return platform::Errorf("json: {} is not a text", key);
  out = v.get<std::string>();
  return platform::Ok();
}

}  // namespace

platform::Result<std::string> Encode(const ContainerConfig& c) { return Dump(ToJ(c)); }
platform::Result<std::string> Encode(const HostConfig& h) { return Dump(ToJ(h)); }
// Built by hand because the keys are lower case, unlike the field names. With all four values
// empty the result is {}.
platform::Result<std::string> Encode(const AuthConfig& a) {
  J j = J::object();
  if (!a.Username.empty()) j["username"] = a.Username;
  if (!a.Password.empty()) j["password"] = a.Password;
  if (!a.Email.empty()) j["email"] = a.Email;
  if (!a.RegistryToken.empty()) j["registrytoken"] = a.RegistryToken;
  return Dump(j);
}

platform::Result<VersionInfo> DecodeVersion(std::string_view json) {
  TRY(nlohmann::json j, ParseObject(json));
  VersionInfo v;
  // The names must be lower case, since they are compared with the lowered key; a name with a
  // capital would never match. The pointers lead into v, so the loop fills the result directly.
  std::pair<const char*, std::string*> fields[] = {{"apiversion", &v.ApiVersion},
                                                   {"arch", &v.Arch},
                                                   {"gitcommit", &v.GitCommit},
                                                   {"goversion", &v.GoVersion},
                                                   {"kernelversion", &v.KernelVersion},
                                                   {"os", &v.Os},
                                                   {"version", &v.Version}};
  // nlohmann::json keeps its keys sorted by bytes, and capitals sort before small letters. If an
  // answer holds both "VERSION" and "version", the second is visited later and its value wins,
  // whatever their order in the text.
  for (const auto& [key, value] : j.items()) {
    std::string k = Lower(key);
    for (auto& [name, field] : fields) {
      if (k == name) TRY(Text(value, key, *field));
    }
  }
  return v;
}

platform::Result<RespContainersCreate> DecodeCreated(std::string_view json) {
  TRY(nlohmann::json j, ParseObject(json));
  RespContainersCreate r;
  for (const auto& [key, value] : j.items()) {
    std::string k = Lower(key);
    if (k == "id") {
      TRY(Text(value, key, r.Id));
    } else if (k == "warnings" && !value.is_null()) {
      if (!value.is_array()) return platform::Error("json: Warnings is not a list");
      // A second spelling of the key replaces the list instead of adding to it; a null one never
      // gets here and leaves the list alone.
      r.Warnings.clear();
      for (const auto& w : value) {
        if (!w.is_string()) return platform::Error("json: a warning is not a text");
        r.Warnings.push_back(w.get<std::string>());
      }
    }
  }
  return r;
}

}  // namespace castwick::dockerclient
