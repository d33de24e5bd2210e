/*
 * Wraps the crictl and runc command lines that container managers share: listing, pausing,
 * stopping and removing containers, handling images, and writing the crictl configuration.
 * Commands go through the caller's CommandRunner, and their text or JSON output is decoded here
 * into plain values or an error. Container listing joins two sources: crictl says which ids match
 * a name or namespace, and runc then says which of those are in the wanted state. The helpers keep
 * no state between calls, so the path of crictl is looked up again whenever it is needed. The last
 * functions derive kubelet options and check for the CNI plug-ins by Kubernetes version.
 */
#include "pkg/lindmoor/cruntime/cri.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "pkg/lindmoor/cruntime/lines.h"
#include "pkg/lindmoor/cruntime/list_options.h"
#include "pkg/lindmoor/cruntime/registry_prefix.h"
#include "pkg/lindmoor/cruntime/run_tool.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"
#include "platform/tmpl/template.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

// One element of runc's JSON listing; every other key is ignored.
struct container {
  std::string ID;
  std::string Status;
};

// Text that ends in a newline yields a last empty element, "a\nb\n" giving "a", "b" and "", and
// empty text yields one empty element. The caller has to skip empty lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A text field of a runc listing element, its key matched without regard to
// case (an exact match first); absent or null reads as empty.
platform::Result<std::string> TextField(const nlohmann::json& element, std::string_view key) {
  // Only ASCII letters are folded, and only on the element's side, so the key passed in must
  // already be lower case.
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
  };
  const nlohmann::json* value = nullptr;
  if (auto it = element.find(key); it != element.end()) {
    value = &*it;
  } else {
    for (auto it2 = element.begin(); it2 != element.end(); ++it2) {
      if (lower(it2.key()) == key) {
        value = &it2.value();
        break;
      }
    }
  }
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) {
    return platform::Errorf("runc list: the field {} is a {}, not a string",
                            platform::text::Quote(key), value->type_name());
  }
  return value->get<std::string>();
}

// runc prints "null" when it knows no container: that is an empty list.
platform::Result<std::vector<container>> DecodeRuncList(const std::string& text) {
  nlohmann::json doc;
  try {
    TRY(doc, platform::json::Parse(text));
  } catch (const nlohmann::json::exception& e) {
    return platform::Error(e.what());
  }
  std::vector<container> containers;
  if (doc.is_null()) return containers;
  if (!doc.is_array()) {
    return platform::Errorf("runc list: want a JSON array, got {}", doc.type_name());
  }
  // One malformed element fails the whole listing, since dropping it would make a container look
  // absent.
  for (const nlohmann::json& element : doc) {
    if (!element.is_object()) {
      return platform::Errorf("runc list: want objects in the array, got {}", element.type_name());
    }
    container c;
    TRY(c.ID, TextField(element, "id"));
    TRY(c.Status, TextField(element, "status"));
    containers.push_back(std::move(c));
  }
  return containers;
}

// crictl's JSON image listing.
struct crictlImage {
  std::string ID;                        // "id"
  std::vector<std::string> RepoTags;     // "repoTags"
  std::vector<std::string> RepoDigests;  // "repoDigests"
  std::string Size;                      // "size"
  nlohmann::json UID;                    // "uid": any JSON value
  std::string Username;                  // "username"
};
struct crictlImages {
  std::vector<crictlImage> Images;  // "images"
};

// --root is a global option of runc and has to stand before the verb: root "/r" with {"pause",
// "x"} gives "runc --root /r pause x". An empty root leaves runc to its default.
std::vector<std::string> RuncArgs(const std::string& root, std::vector<std::string> rest) {
  std::vector<std::string> args = {"runc"};
  if (!root.empty()) {
    args.push_back("--root");
    args.push_back(root);
  }
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Runs runc once per id, in order, and stops at the first failure. Containers handled before it
// stay paused or resumed; nothing is rolled back.
platform::Status RuncEach(CommandRunner& r, const std::string& root, const std::string& verb,
                          const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    TRY(platform::Wrap(r.RunCmd(MakeCommand("sudo", RuncArgs(root, {verb, id}))).ToResult(),
                       "runc"));
  }
  return platform::Ok();
}

platform::Status RunCrictl(CommandRunner& r, std::vector<std::string> rest) {
  std::string crictl = getCrictlPath(r);
  // The array holds views, so the path string above must live until runTool returns.
  const std::array<std::string_view, 2> tool = {"sudo", crictl};
  TRY(runTool(r, tool, std::move(rest), "crictl"));
  return platform::Ok();
}

platform::semver::Version V(uint64_t major, uint64_t minor, uint64_t patch) {
  return platform::semver::Version{major, minor, patch, {}, {}};
}

}  // namespace

// Namespaces has three cases. Unset means no filter and one plain crictl call; set but empty means
// no namespace can match, so the answer is empty without running a command; otherwise there is one
// labelled listing for each namespace, joined into a single command.
platform::Outcome<command::RunResult> crictlList(CommandRunner& r, const std::string& root,
                                                 const ListContainersOptions& opts) {
  platform::log::Info("listing CRI containers in root {}: {}", root, opts);
  if (auto st = checkListOptions(opts); !st) return {command::RunResult(), st.error()};
  std::vector<std::string> base = {"crictl", "ps", "-a", "--quiet"};
  if (!opts.Name.empty()) base.push_back(fmt::format("--name={}", opts.Name));
  if (!opts.Namespaces) return r.RunCmd(MakeCommand("sudo", std::move(base)));
  if (opts.Namespaces->empty()) return {command::RunResult(), std::nullopt};

  // For namespaces a and b the script is "crictl ps -a --quiet --label
  // io.kubernetes.pod.namespace=a && crictl ps -a --quiet --label io.kubernetes.pod.namespace=b".
  // sudo -s escapes special characters in its arguments, so eval is needed to have the shell parse
  // the text again and see "&&" as an operator.
  std::vector<std::string> listings;
  for (const std::string& ns : *opts.Namespaces) {
    listings.push_back(
        fmt::format("{} --label io.kubernetes.pod.namespace={}", fmt::join(base, " "), ns));
  }
  // "&&", so that a failed listing of any namespace fails the whole.
  return r.RunCmd(
      MakeCommand("sudo", {"-s", "eval", fmt::format("{}", fmt::join(listings, " && "))}));
}

// Returns the ids crictl lists, narrowed by runc's status unless every state is wanted. With
// ContainerState::All the order is that of crictl; with a state filter it is that of runc's
// listing.
platform::Result<std::vector<std::string>> listCRIContainers(CommandRunner& r,
                                                             const std::string& root,
                                                             const ListContainersOptions& opts) {
  TRY(command::RunResult listed,
      platform::Wrap(crictlList(r, root, opts).ToResult(), "crictl list"));

  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  for (const std::string& line : SplitLines(listed.Stdout)) {
    platform::log::Info("found id: {}", platform::text::Quote(line));
    // The trailing newline gives an empty line, and a namespace named twice in the options lists
    // its ids twice. The set drops the repeats and later serves as the lookup for runc's entries.
    if (line.empty() || !seen.insert(line).second) continue;
    candidates.push_back(line);
  }
  // crictl's "ps -a" already covers all states, so runc is not asked here. With no candidates, the
  // check for an empty runc listing below would also turn a normal empty result into an error.
  if (candidates.empty() || opts.State == ContainerState::All) return candidates;

  TRY(command::RunResult runc,
      platform::Wrap(
          r.RunCmd(MakeCommand("sudo", RuncArgs(root, {"list", "-f", "json"}))).ToResult(),
          "runc"));
  platform::log::Info("JSON = {}", runc.Stdout);
  TRY(std::vector<container> containers, DecodeRuncList(runc.Stdout));
  // crictl has just named containers, so an empty runc listing means the two disagree, for example
  // over the root directory. It is reported, because an empty result would read as "none in this
  // state".
  if (containers.empty()) {
    return platform::Errorf("list returned 0 containers, but ps returned {}", candidates.size());
  }
  platform::log::Info("list returned {} containers", containers.size());

  const std::string_view want = String(opts.State);
  std::vector<std::string> ids;
  std::unordered_set<std::string> taken;
  for (const container& c : containers) {
    platform::log::Info("container: {{ID:{} Status:{}}}", c.ID, c.Status);
    // runc lists whatever is under its root, including containers that the name or namespace
    // filter left out.
    if (!seen.contains(c.ID)) {
      platform::log::Info("skipping {} - not in ps", c.ID);
      continue;
    }
    if (c.Status != want) {
      platform::log::Info("skipping {{{} {}}}: state = {}, want {}", c.ID, c.Status,
                          platform::text::Quote(c.Status), platform::text::Quote(want));
      continue;
    }
    if (taken.insert(c.ID).second) ids.push_back(c.ID);
  }
  return ids;
}

platform::Status pauseCRIContainers(CommandRunner& r, const std::string& root,
                                    const std::vector<std::string>& ids) {
  return RuncEach(r, root, "pause", ids);
}

platform::Status unpauseCRIContainers(CommandRunner& r, const std::string& root,
                                      const std::vector<std::string>& ids) {
  return RuncEach(r, root, "resume", ids);
}

// An empty list returns early, because crictl would otherwise be run without any id. The ids go
// into one call, and "rm --force" removes the containers as well as ending them.
platform::Status killCRIContainers(CommandRunner& r, const std::vector<std::string>& ids) {
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Killing containers: {}", platform::text::List(ids));
  std::vector<std::string> args = {"rm", "--force"};
  args.insert(args.end(), ids.begin(), ids.end());
  return RunCrictl(r, std::move(args));
}

platform::Status stopCRIContainers(CommandRunner& r, const std::vector<std::string>& ids) {
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Stopping containers: {}", platform::text::List(ids));
  // The timeout is in seconds: a container still running after that grace period is killed.
  std::vector<std::string> args = {"stop", "--timeout=10"};
  args.insert(args.end(), ids.begin(), ids.end());
  return RunCrictl(r, std::move(args));
}

// Looks crictl up without sudo and uses the full path found, so the later sudo call does not
// depend on the search path that sudo sets. If the lookup fails the bare name is returned, and a
// missing crictl then shows as a failure of the command itself.
std::string getCrictlPath(CommandRunner& r) {
  auto out = r.RunCmd(MakeCommand("which", {"crictl"}));
  if (out.error) return "crictl";
  return firstLine(out.value.Stdout);
}

platform::Status pullCRIImage(CommandRunner& r, const std::string& name) {
  platform::log::Info("Pulling image: {}", name);
  return RunCrictl(r, {"pull", name});
}

// Tries the name as given, then with the default registry in front, then with "localhost", since
// the image may be stored under a longer name than the caller uses. If all three fail, the first
// error is returned because it speaks of the name the caller gave.
platform::Status removeCRIImage(CommandRunner& r, const std::string& name) {
  platform::log::Info("Removing image: {}", name);
  platform::Status first = RunCrictl(r, {"rmi", name});
  if (first) return first;
  if (RunCrictl(r, {"rmi", addRegistryPreix(name, kDefaultRegistry)})) return platform::Ok();
  if (RunCrictl(r, {"rmi", addRegistryPreix(name, "localhost")})) return platform::Ok();
  return first;
}

platform::Status populateCRIConfig(CommandRunner& r, const std::string& socket) {
  const std::string path = "/etc/crictl.yaml";
  TRY(platform::tmpl::Template t,
      platform::tmpl::Template::Parse("crictl", "runtime-endpoint: unix://{{.Socket}}\n",
                                      {.html = true, .funcs = {}}));
  TRY(std::string text, t.Execute(nlohmann::json{{"Socket", socket}}));
  // The socket path is the caller's: inside the double quotes it stays text.
  std::string script = fmt::format("sudo mkdir -p {} && printf %s \"{}\" | sudo tee {}", "/etc",
                                   platform::shell::QuoteInDouble(text), path);
  auto out = r.RunCmd(MakeCommand("/bin/bash", {"-c", script}));
  if (out.error) {
    return platform::Error::Wrap(fmt::format("Run: {}", platform::text::Quote(out.value.Command())),
                                 *out.error);
  }
  return platform::Ok();
}

platform::Result<nlohmann::json> getCRIInfo(CommandRunner& r) {
  TRY(command::RunResult out,
      platform::Wrap(r.RunCmd(MakeCommand("sudo", {"crictl", "info"})).ToResult(), "get cri info"));
  try {
    TRY(nlohmann::json info, platform::json::Parse(out.Stdout));
    if (!info.is_object()) {
      return platform::Errorf("crictl info: want a JSON object, got {}", info.type_name());
    }
    return info;
  } catch (const nlohmann::json::exception& e) {
    return platform::Error(e.what());
  }
}

// A decoding failure is logged and still returned, so it is the caller who decides to go on as if
// no image were preloaded.
platform::Result<std::vector<ListImage>> listCRIImages(CommandRunner& r) {
  TRY(command::RunResult out,
      platform::Wrap(
          r.RunCmd(MakeCommand("sudo", {"crictl", "images", "--output", "json"})).ToResult(),
          "crictl images"));
  auto decoded = decodeCrictlImages(out.Stdout);
  if (!decoded) {
    platform::log::Error("failed to unmarshal images, will assume images are not preloaded");
  }
  return decoded;
}

// A missing or null "images" gives an empty list. Wrong types inside the document throw in the
// JSON library, and the catch below turns them into an ordinary error, so no exception from it
// leaves this function.
platform::Result<std::vector<ListImage>> decodeCrictlImages(const std::string& text) {
  crictlImages listed;
  try {
    TRY(nlohmann::json doc, platform::json::Parse(text));
    if (!doc.is_object()) return platform::Errorf("crictl images: want a JSON object");
    auto list = doc.find("images");
    if (list != doc.end() && !list->is_null()) {
      // get_ref throws when "images" is not an array, where a plain loop over an object would walk
      // through its values.
      for (const nlohmann::json& e : list->get_ref<const nlohmann::json::array_t&>()) {
        // A lookup in a value that is no object finds nothing: without this
        // a number or null would pass for an image without fields.
        if (!e.is_object()) {
          return platform::Errorf("crictl images: want an object for each image, got {}",
                                  e.type_name());
        }
        auto text_of = [&](const char* key) {
          auto it = e.find(key);
          return it == e.end() || it->is_null() ? std::string() : it->get<std::string>();
        };
        auto list_of = [&](const char* key) {
          auto it = e.find(key);
          return it == e.end() || it->is_null() ? std::vector<std::string>()
                                                : it->get<std::vector<std::string>>();
        };
        auto uid = e.find("uid");
        listed.Images.push_back({.ID = text_of("id"),
                                 .RepoTags = list_of("repoTags"),
                                 .RepoDigests = list_of("repoDigests"),
                                 .Size = text_of("size"),
                                 .UID = uid == e.end() ? nlohmann::json() : *uid,
                                 .Username = text_of("username")});
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return platform::Error(e.what());
  }
  // Only the four fields of ListImage are passed on; the uid and user name read above are left
  // behind.
  std::vector<ListImage> images;
  images.reserve(listed.Images.size());
  for (crictlImage& i : listed.Images) {
    images.push_back({.ID = std::move(i.ID),
                      .RepoDigests = std::move(i.RepoDigests),
                      .RepoTags = std::move(i.RepoTags),
                      .Size = std::move(i.Size)});
  }
  return images;
}

// Builds the command line without running it, though finding crictl does use the runner. With
// length 25 and follow set it reads "sudo /usr/bin/crictl logs --tail 25 --follow ID", given that
// path; a length of zero or less leaves out --tail and so asks for the whole log.
std::string criContainerLogCmd(CommandRunner& r, const std::string& id, int length, bool follow) {
  std::string cmd = fmt::format("sudo {} logs ", platform::shell::Quote(getCrictlPath(r)));
  if (length > 0) cmd += fmt::format("--tail {} ", length);
  if (follow) cmd += "--follow ";
  return cmd + platform::shell::Quote(id);
}

// A name containing ".io/" anywhere counts as complete, so "docker.io/library/busybox" is kept.
// Other names are kept only if namesRegistry finds a registry in them.
std::string addRepoTagToImageName(const std::string& name) {
  if (name.find(".io/") != std::string::npos || namesRegistry(name)) return name;
  return fmt::format("{}/{}", kDefaultRegistry, name);
}

std::map<std::string, std::string> kubeletCRIOptions(const Manager& m,
                                                     const platform::semver::Version& kubernetes) {
  std::map<std::string, std::string> opts = {
      {"container-runtime-endpoint", fmt::format("unix://{}", m.SocketPath())}};
  platform::semver::Version first_without_remote = V(1, 24, 0);
  // The bound is 1.24.0-alpha.0, not 1.24.0, because a pre-release sorts before its release.
  // 1.23.9 gets the "remote" option, while 1.24.0-alpha.1 already goes without it.
  first_without_remote.Pre = {platform::semver::PreRelease(std::string("alpha")),
                              platform::semver::PreRelease(uint64_t{0})};
  if (kubernetes < first_without_remote) opts["container-runtime"] = "remote";
  return opts;
}

// The bound here is the plain 1.24.0, so its pre-releases still pass without a check. No runner is
// taken: stat looks at the filesystem of the machine this process runs on.
platform::Status checkCNIPlugins(const platform::semver::Version& kubernetes) {
  if (kubernetes < V(1, 24, 0)) return platform::Ok();
  struct stat st;
  if (::stat(kCNIPluginDir, &st) != 0) {
    // errno is copied at once, before the calls that build the message can change it.
    int err = errno;
    return platform::Errorf("stat {}: {}", kCNIPluginDir, platform::ErrnoText(err));
  }
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
