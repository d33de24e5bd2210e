/*
 * Drives containerd by running command-line tools through a CommandRunner and by controlling its
 * service through the init manager. Container work goes to shared CRI helpers, image transfer to
 * ctr in the k8s.io namespace, and builds to buildctl after downloadRemote has turned the source
 * into a local directory. Enable is the one ordered sequence: it writes the crictl and containerd
 * configuration, turns on IP forwarding and restarts the service last. Failures mostly travel up
 * as a Status or Result; ImageExists reports them as false.
 */
#include "pkg/lindmoor/cruntime/containerd.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "pkg/lindmoor/assets/target_path.h"
#include "pkg/lindmoor/cruntime/build_env.h"
#include "pkg/lindmoor/cruntime/containerd_config.h"
#include "pkg/lindmoor/cruntime/cri.h"
#include "pkg/lindmoor/cruntime/disable_others.h"
#include "pkg/lindmoor/cruntime/ip_forwarding.h"
#include "pkg/lindmoor/cruntime/kernel_version.h"
#include "pkg/lindmoor/cruntime/run_tool.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/quote.h"
#include "platform/text/trim.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

// Common start of the import, push, export and tag commands. Kubernetes images live in
// containerd's k8s.io namespace, so without the flag ctr would work on its default namespace and
// the kubelet would not see the result.
constexpr std::array<std::string_view, 4> kCtrImages = {"sudo", "ctr", "-n=k8s.io", "images"};

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

// The directory part of a path as the build tool wants it: "." for a bare
// file name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // "a/b/Dockerfile" gives "a/b" and "Dockerfile". For "/Dockerfile" the slash is at 0 and the
  // part before it would be empty, hence the separate case for the root.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

const platform::semver::Version& containerdMinVersion() {
  // A function-local static is built on the first call, so other static initialisers may use it,
  // and the returned reference stays valid while the program runs.
  static const platform::semver::Version v{1, 4, 0, {}, {}};
  return v;
}

platform::Result<std::string> parseContainerdVersion(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Splits at each single blank, so two blanks in a row give an empty field and shift the later
  // ones. On the last field blank is npos, and substr cuts the oversized count at the end of the
  // line.
  while (true) {
    size_t blank = line.find(' ', start);
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  // More than three fields are required, so the version in fields[2] is never the last one and a
  // newline ending the line cannot stick to it.
  if (fields.size() > 3 && fields[0] == "containerd") {
    std::string v = fields[2];
    if (size_t at = v.find('v'); at != std::string::npos) v.erase(at, 1);
    // Drops a package suffix: "1.6.0~rc1" becomes "1.6.0". Without a '~', find gives npos and the
    // text stays whole.
    v = v.substr(0, v.find('~'));
    if (platform::semver::Version::Parse(v)) return v;
    // Fallback for text that Parse refuses: if "1.7-dev" were refused, the result would be "1.7".
    // The shortened text is returned without being parsed again.
    return v.substr(0, v.find('-'));
  }
  return platform::Errorf("unknown version: {}", platform::text::Quote(line));
}

platform::Result<std::string> downloadRemote(CommandRunner& r, const std::string& src) {
  // A scheme is a letter followed by letters, digits, '+', '.' or '-' up to a colon.
  // "user@host:dir" does not match because of the '@', so it is treated as a path.
  static const re2::RE2 kScheme(R"(^([A-Za-z][A-Za-z0-9+.\-]*):)");
  std::string scheme;
  if (!re2::RE2::PartialMatch(src, kScheme, &scheme)) {
    // A path on the machine, unless it names a host ("//host/...").
    if (!src.starts_with("//") || src.size() == 2 || src[2] == '/') return src;
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Takes the program name from the front, so args must not be empty. The output is trimmed
  // because mktemp ends its path with a newline, which would otherwise become part of the
  // directory name in the next command.
  auto run = [&](std::vector<std::string> args) -> platform::Result<std::string> {
    std::string name = args.front();
    args.erase(args.begin());
    TRY(command::RunResult rr, r.RunCmd(MakeCommand(std::move(name), std::move(args))).ToResult());
    return Trim(rr.Stdout);
  };
  // The choice rests on the scheme alone: an https address of a repository takes the download path
  // below and must deliver an archive.
  if (scheme == "git") {
    TRY(std::string dir, run({"mktemp", "-d"}));
    TRY(run({"git", "clone", src, dir}));
    return dir;
  }
  // The archive goes to a temporary file of its own and is unpacked into a separate directory, so
  // the archive itself does not end up in the build context.
  TRY(std::string file, run({"mktemp"}));
  TRY(run({"curl", "-L", "-o", file, src}));
  TRY(std::string dir, run({"mktemp", "-d"}));
  TRY(run({"tar", "-C", dir, "-xf", file}));
  return dir;
}

Containerd::Containerd(CommandRunner& runner, std::unique_ptr<sysinit::Manager> init,
                       ContainerdSettings settings)
    : runner_(runner), init_(std::move(init)), settings_(std::move(settings)) {}

bool Containerd::Active() { return init_->Active("containerd"); }

platform::Status Containerd::Available() {
  // The binary is looked for first; the CNI plugin check for the configured Kubernetes version
  // runs once it has been found.
  TRY(platform::Wrap(runner_.RunCmd(MakeCommand("which", {"containerd"})).ToResult(),
                     "check containerd availability"));
  return checkCNIPlugins(settings_.KubernetesVersion);
}

platform::Status Containerd::BuildImage(const std::string& src, const std::string& file,
                                        const std::string& tag, bool push,
                                        const std::vector<std::string>& env,
                                        const std::vector<std::string>& opts) {
  // A local path comes back unchanged, so dir == src below means that the context belongs to the
  // caller, and dir != src that it was downloaded.
  TRY(std::string dir, downloadRemote(runner_, src));
  // buildctl reads the build file from a directory it is given by name.
  std::string file_dir = dir;
  // Stays empty when the context's own Dockerfile is used; the filename option is then left out of
  // the command.
  std::string file_name;
  if (!file.empty()) {
    // Both sides are cleaned paths, so that "./Dockerfile", "/Dockerfile"
    // and the like name the context's own Dockerfile: cp refuses to copy a
    // file onto itself.
    if (dir != src) {
      // A downloaded context is ours: its Dockerfile may be replaced.
      std::string in_context = assets::JoinPath(dir, file);
      std::string dockerfile = assets::JoinPath(dir, "Dockerfile");
      if (in_context != dockerfile) {
        TRY(runner_.RunCmd(MakeCommand("sudo", {"cp", "-f", in_context, dockerfile})).ToResult());
      }
    } else if (assets::CleanPath(file) != assets::JoinPath(dir, "Dockerfile")) {
      // The caller's own context: its Dockerfile stays untouched and the
      // build file is named to buildctl.
      std::tie(file_dir, file_name) = SplitPath(file);
    }
  }
  platform::log::Info("Building image: {}", dir);
  // Without a tag the output has no name, and push is ignored because there would be no name to
  // push to.
  std::string output = "type=image";
  if (!tag.empty()) {
    output += fmt::format(",name={}", tag.find(':') == std::string::npos ? tag + ":latest" : tag);
    if (push) output += ",push=true";
  }
  std::vector<std::string> args = {"buildctl",   "build",
                                   "--frontend", "dockerfile.v0",
                                   "--local",    fmt::format("context={}", dir),
                                   "--local",    fmt::format("dockerfile={}", file_dir)};
  if (!file_name.empty()) args.insert(args.end(), {"--opt", fmt::format("filename={}", file_name)});
  args.insert(args.end(), {"--output", output});
  // Caller options come without their dashes: "no-cache" is passed as "--no-cache".
  for (const std::string& o : opts) args.push_back("--" + o);
  auto cmd = MakeCommand("sudo", std::move(args));
  // Must come before the command is moved into RunCmd, since it sets the environment and the
  // writers on the command itself.
  attachBuildIO(cmd, env);
  TRY(platform::Wrap(runner_.RunCmd(std::move(cmd)).ToResult(), "buildctl build"));
  return platform::Ok();
}

platform::Result<std::string> Containerd::CGroupDriver() {
  TRY(nlohmann::json info, getCRIInfo(runner_));
  // Descends by pointer to avoid copying each subtree; the pointers stay valid because info lives
  // until the function returns.
  const nlohmann::json* at = &info;
  for (const char* key : {"config", "containerd", "runtimes", "runc", "options"}) {
    if (!at->is_object()) return platform::Errorf("unmarshalling: {} is not an object", key);
    auto it = at->find(key);
    // A missing or null key anywhere on the way counts as SystemdCgroup being off, so it gives
    // "cgroupfs" and not an error. A value of the wrong kind is an error, because guessing a
    // driver could leave containerd and the kubelet disagreeing.
    if (it == at->end() || it->is_null()) return std::string("cgroupfs");
    at = &*it;
  }
  if (!at->is_object()) return platform::Errorf("unmarshalling: options is not an object");
  auto flag = at->find("SystemdCgroup");
  if (flag == at->end() || flag->is_null()) return std::string("cgroupfs");
  if (!flag->is_boolean()) {
    return platform::Errorf("unmarshalling: SystemdCgroup is a {}, not a bool", flag->type_name());
  }
  return std::string(flag->get<bool>() ? "systemd" : "cgroupfs");
}

std::string Containerd::ContainerLogCmd(const std::string& id, int length, bool follow) {
  return criContainerLogCmd(runner_, id, length, follow);
}

platform::Status Containerd::Disable() { return init_->ForceStop("containerd"); }

// A query that could not run and an image that is absent both give false, so callers cannot tell
// the two apart.
bool Containerd::ImageExists(const std::string& name, const std::string& sha) {
  platform::log::Info("Checking existence of image with name {} and sha {}",
                      platform::text::Quote(name), platform::text::Quote(sha));
  auto out = runner_.RunCmd(
      MakeCommand("sudo", {"ctr", "-n=k8s.io", "images", "ls", fmt::format("name=={}", name)}));
  if (out.error) return false;
  std::string text = out.value.Output();
  // ctr can succeed without listing a match, so the output is searched for the name. An empty sha
  // skips the digest test; otherwise the sha must occur somewhere in the same output.
  if (text.find(name) == std::string::npos) return false;
  return sha.empty() || text.find(sha) != std::string::npos;
}

platform::Status Containerd::KillContainers(const std::vector<std::string>& ids) {
  return killCRIContainers(runner_, ids);
}

std::map<std::string, std::string> Containerd::KubeletOptions() {
  return kubeletCRIOptions(*this, settings_.KubernetesVersion);
}

platform::Result<std::vector<std::string>> Containerd::ListContainers(
    const ListContainersOptions& opts) {
  // Listing, pausing and unpausing need runc's state directory; stopping and killing get by
  // without it. All three must be given the same root to see the same containers.
  return listCRIContainers(runner_, kRuncRoot, opts);
}

platform::Result<std::vector<ListImage>> Containerd::ListImages(const ListImagesOptions&) {
  return listCRIImages(runner_);
}

platform::Status Containerd::LoadImage(const std::string& path) {
  platform::log::Info("Loading image: {}", path);
  TRY(runTool(runner_, kCtrImages, {"import", path}, "ctr images import"));
  return platform::Ok();
}

platform::Status Containerd::PauseContainers(const std::vector<std::string>& ids) {
  return pauseCRIContainers(runner_, kRuncRoot, ids);
}

platform::Status Containerd::PullImage(const std::string& name) {
  return pullCRIImage(runner_, name);
}

platform::Status Containerd::PushImage(const std::string& name) {
  platform::log::Info("Pushing image {}", name);
  TRY(runTool(runner_, kCtrImages, {"push", name}, "ctr images push"));
  return platform::Ok();
}

platform::Status Containerd::RemoveImage(const std::string& name) {
  return removeCRIImage(runner_, name);
}

platform::Status Containerd::SaveImage(const std::string& name, const std::string& dest) {
  platform::log::Info("Saving image {}: {}", name, dest);
  // ctr export takes the destination file before the image name, the reverse of this method's
  // parameters.
  TRY(runTool(runner_, kCtrImages, {"export", dest, name}, "ctr images export"));
  return platform::Ok();
}

std::string Containerd::SocketPath() const {
  // Enable writes this path into crictl's configuration, so a custom socket set here also
  // redirects the crictl commands.
  return settings_.Socket.empty() ? "/run/containerd/containerd.sock" : settings_.Socket;
}

platform::Status Containerd::StopContainers(const std::vector<std::string>& ids) {
  return stopCRIContainers(runner_, ids);
}

std::string Containerd::SystemLogCmd(int length) const {
  // Returns the command as text for the caller to run; nothing is executed here.
  return fmt::format("sudo journalctl -u containerd -n {}", length);
}

platform::Status Containerd::TagImage(const std::string& source, const std::string& target) {
  platform::log::Info("Tagging image {}: {}", source, target);
  TRY(runTool(runner_, kCtrImages, {"tag", source, target}, "ctr images tag"));
  return platform::Ok();
}

platform::Status Containerd::UnpauseContainers(const std::vector<std::string>& ids) {
  return unpauseCRIContainers(runner_, kRuncRoot, ids);
}

platform::Result<std::string> Containerd::Version() {
  TRY(command::RunResult rr,
      platform::Wrap(runner_.RunCmd(MakeCommand("containerd", {"--version"})).ToResult(),
                     "containerd check version"));
  return parseContainerdVersion(rr.Stdout);
}

platform::Status Containerd::Restart() { return init_->Restart("containerd"); }

platform::Status Containerd::Enable(bool disOthers, const std::string& cgroupDriver,
                                    bool inUserNamespace) {
  // Checked before anything is changed, so an unsuitable kernel leaves the machine as it was.
  if (inUserNamespace) TRY(checkRootlessKernel(runner_));
  if (disOthers) {
    // Failing to stop another runtime is logged and does not prevent containerd from being
    // enabled.
    if (auto st = disableOthers(*this, runner_); !st) {
      platform::log::Warning("disableOthers: {}", st.error().Text());
    }
  }
  // From here on a failure returns at once and leaves the earlier steps in place, with the service
  // not restarted.
  TRY(populateCRIConfig(runner_, SocketPath()));
  TRY(generateContainerdConfig(runner_, settings_.ImageRepository, settings_.KubernetesVersion,
                               cgroupDriver, settings_.InsecureRegistry, inUserNamespace));
  TRY(enableIPForwarding(runner_));
  // Has to be last: containerd reads config.toml when it starts, so a restart before the edits
  // would keep the old settings running.
  return init_->Restart("containerd");
}

}  // namespace lindmoor::cruntime
