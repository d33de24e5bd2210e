// Machine-readable console output: CloudEvents 1.0 objects in JSON, one a
// line, printed to standard output and optionally copied to an event file;
// and the step registry that tells each step event how many steps its flow
// has and which one is running.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace lindmoor::out::register_ {

// The name of a flow or of one of its steps.
using RegStep = std::string;

inline constexpr std::string_view InitialSetup = "Initial Lindmoor Setup";
inline constexpr std::string_view SelectingDriver = "Selecting Driver";
inline constexpr std::string_view DownloadingArtifacts = "Downloading Artifacts";
inline constexpr std::string_view StartingNode = "Starting Node";
inline constexpr std::string_view UpdatingDriver = "Updating Driver";
inline constexpr std::string_view PullingBaseImage = "Pulling Base Image";
inline constexpr std::string_view RunningLocalhost = "Running on Localhost";
inline constexpr std::string_view LocalOSRelease = "Local OS Release";
inline constexpr std::string_view CreatingContainer = "Creating Container";
inline constexpr std::string_view CreatingVM = "Creating VM";
inline constexpr std::string_view RunningRemotely = "Running Remotely";
inline constexpr std::string_view PreparingKubernetes = "Preparing Kubernetes";
inline constexpr std::string_view PreparingKubernetesCerts = "Generating certificates";
inline constexpr std::string_view PreparingKubernetesControlPlane = "Booting control plane";
inline constexpr std::string_view PreparingKubernetesBootstrapToken = "Configuring RBAC rules";
inline constexpr std::string_view ConfiguringCNI = "Configuring CNI";
inline constexpr std::string_view ConfiguringLHEnv = "Configuring Localhost Environment";
inline constexpr std::string_view VerifyingKubernetes = "Verifying Kubernetes";
inline constexpr std::string_view EnablingAddons = "Enabling Addons";
inline constexpr std::string_view Done = "Done";
inline constexpr std::string_view Stopping = "Stopping";
inline constexpr std::string_view PowerOff = "PowerOff";
inline constexpr std::string_view Pausing = "Pausing";
inline constexpr std::string_view Unpausing = "Unpausing";
inline constexpr std::string_view Deleting = "Deleting";
inline constexpr std::string_view PurgingHomeDir = "Puring home dir";

enum class EventKind { kStep, kDownload, kDownloadProgress, kInfo, kError };

// One event record: its kind and its data, texts by key.
struct Log {
  EventKind kind = EventKind::kInfo;
  std::map<std::string, std::string> data;

  // The event type: the namespace setting and ".step", ".download",
  // ".download.progress", ".info" or ".error".
  std::string Type() const;
};

Log NewStep(std::string_view message);
Log NewDownload(std::string_view artifact);
Log NewDownloadProgress(std::string_view artifact, std::string_view progress);
Log NewInfo(std::string_view message);
Log NewError(std::string_view text);
// Message and exit code, then every entry of `maps` in order (a later value
// of a key replaces an earlier one, "message" and "exitcode" included).
Log NewErrorExitCode(std::string_view text, int exit_code,
                     const std::vector<std::map<std::string, std::string>>& maps);

// The CloudEvents 1.0 JSON object of a record, with a new id.
nlohmann::ordered_json CloudEvent(const Log& log);

// Print: write the event to the output. Record: copy it to the event file,
// when one is open, on a task of its own that the caller does not wait for.
void PrintStep(std::string_view message);
void RecordStep(std::string_view message);
void PrintInfo(std::string_view message);
void PrintDownload(std::string_view artifact);
void PrintDownloadProgress(std::string_view artifact, std::string_view progress);
void PrintError(std::string_view text);
void RecordError(std::string_view text);
void PrintErrorExitCode(std::string_view text, int exit_code,
                        const std::vector<std::map<std::string, std::string>>& maps);

// The flows of the tool and the one that runs. Thread-safe.
class Register {
 public:
  void SetFlows(std::map<RegStep, std::vector<RegStep>> steps);
  // Names the running flow and its current step.
  void SetStep(RegStep first, RegStep current);
  // The number of steps of the running flow less one, "-1" for none.
  std::string TotalSteps();
  // The position of the current step in the running flow; "" when no flow
  // runs or the step is not in it, "unknown" for a flow not registered.
  std::string CurrentStep();
  RegStep Current();

 private:
  std::mutex mu_;
  std::map<RegStep, std::vector<RegStep>> steps_;
  RegStep first_;
  RegStep current_;
};

// The process-wide register.
Register& Reg();

// Registers the tool's five flows in Reg, with no flow running.
void Init();

// Where printed events go; null for standard output.
void SetOutput(std::shared_ptr<platform::io::Writer> w);
// Opens (appending, creating with mode 0600) the file that recorded events
// go to, in place of any open before; CloseEventFile stops recording.
platform::Status OpenEventFile(const std::string& path);
void CloseEventFile();
// Replaces the source of event ids (by default random version-4 UUIDs);
// an empty function restores the default.
void SetUUIDSource(std::function<std::string()> source);
// A random version-4 UUID in its 36-character form.
std::string RandomID();

// Waits until every recording task has written its event.
void WaitForRecords();
// How many recording tasks have been started, for tests.
int RecordTasksStarted();

}  // namespace lindmoor::out::register_
