// The pause and unpause attempts and their retries.
#include "pkg/lindmoor/pause/pause.h"

#include <algorithm>
#include <chrono>

#include "pkg/lindmoor/cluster/cluster.h"
#include "pkg/lindmoor/sysinit/sysinit.h"
#include "pkg/util/retry/retry.h"
#include "platform/log/log.h"

namespace lindmoor::cluster {
namespace {

using Ids = std::vector<std::string>;
using Attempt = platform::Outcome<Ids>;

// The starting wait handed to the back-off; kMaxTime is the limit handed over with it.
constexpr std::chrono::milliseconds kInitialInterval(250);
constexpr std::chrono::seconds kMaxTime(2);

cruntime::ListContainersOptions Listing(cruntime::ContainerState state,
                                        const Namespaces& namespaces) {
  cruntime::ListContainersOptions opts;
  opts.State = state;
  opts.Namespaces = namespaces;
  return opts;
}

// The marker speaks for the control plane, whose pods are in kube-system.
bool TouchesMarker(const Namespaces& namespaces) {
  // No list at all means every namespace, kube-system included. An empty list names none, so the
  // marker is left alone.
  return !namespaces ||
         std::find(namespaces->begin(), namespaces->end(), "kube-system") != namespaces->end();
}

// Carries the identifiers beside the error, so the caller still learns which containers a failed
// attempt was working on. Steps that fail before a list exists pass an empty one.
Attempt Failed(Ids ids, std::string_view phrase, platform::Error cause) {
  return {std::move(ids), platform::Error::Wrap(phrase, std::move(cause))};
}

Attempt PauseOnce(cruntime::Manager& cr, command::CmdRunner& r, const Namespaces& namespaces) {
  std::unique_ptr<sysinit::Manager> sm = sysinit::New(r);
  // The state is only logged; the disable below runs whether or not the kubelet is active.
  platform::log::Info("kubelet running: {}", sm->Active("kubelet"));
  // Stopped, so that it does not act on the containers paused next;
  // disabled, so that a reboot does not start it while they are paused.
  if (platform::Status st = sm->DisableNow("kubelet"); !st) {
    return Failed({}, "kubelet disable --now", st.error());
  }
  auto ids = cr.ListContainers(Listing(cruntime::ContainerState::Running, namespaces));
  if (!ids) return Failed({}, "list running", ids.error());
  // This counts as success, but it returns ahead of the marker: the kubelet stays disabled and no
  // paused file is made.
  if (ids->empty()) {
    platform::log::Warning("no running containers to pause");
    return {{}, std::nullopt};
  }
  if (platform::Status st = cr.PauseContainers(*ids); !st) {
    return Failed(*ids, "pausing containers", st.error());
  }
  // Written last, so that it appears only after the pause call has succeeded. No status is taken
  // from it, so a marker fault cannot trigger a retry.
  if (TouchesMarker(namespaces)) pause::CreatePausedFile(r);
  return {std::move(*ids), std::nullopt};
}

// Undoes PauseOnce in reverse: containers are thawed before the kubelet starts, so that it does
// not come up to find them frozen.
Attempt UnpauseOnce(cruntime::Manager& cr, command::CmdRunner& r, const Namespaces& namespaces) {
  auto ids = cr.ListContainers(Listing(cruntime::ContainerState::Paused, namespaces));
  if (!ids) return Failed({}, "list paused", ids.error());
  // Unlike in PauseOnce, an empty list does not return early. An earlier attempt may have thawed
  // everything and then failed to start the kubelet, and the retry must still reach that start.
  if (ids->empty()) {
    platform::log::Warning("no paused containers found");
  } else if (platform::Status st = cr.UnpauseContainers(*ids); !st) {
    return Failed(*ids, "unpause", st.error());
  }
  std::unique_ptr<sysinit::Manager> sm = sysinit::New(r);
  if (platform::Status st = sm->Start("kubelet"); !st) {
    return Failed(*ids, "kubelet start", st.error());
  }
  if (TouchesMarker(namespaces)) pause::RemovePausedFile(r);
  return {std::move(*ids), std::nullopt};
}

// Retries `once` and keeps the identifiers of the last attempt.
template <class Once>
platform::Outcome<Ids> Retried(Once once) {
  Ids kept;
  platform::Status st = util::retry::Expo(
      [&]() -> platform::Status {
        Attempt a = once();
        // Replaces the list of the attempt before and happens ahead of the error check, so even a
        // final failure hands back its own identifiers.
        kept = std::move(a.value);
        if (a.error) return *a.error;
        return platform::Ok();
      },
      kInitialInterval, kMaxTime);
  if (!st) return {std::move(kept), st.error()};
  return {std::move(kept), std::nullopt};
}

}  // namespace

platform::Outcome<Ids> Pause(cruntime::Manager& cr, command::CmdRunner& r,
                             const Namespaces& namespaces) {
  return Retried([&] { return PauseOnce(cr, r, namespaces); });
}

platform::Outcome<Ids> Unpause(cruntime::Manager& cr, command::CmdRunner& r,
                               const Namespaces& namespaces) {
  return Retried([&] { return UnpauseOnce(cr, r, namespaces); });
}

// Lists once, without a retry. A failed listing is an error, not a false.
platform::Result<bool> CheckIfPaused(cruntime::Manager& cr, const Namespaces& namespaces) {
  auto ids = cr.ListContainers(Listing(cruntime::ContainerState::Paused, namespaces));
  if (!ids) return platform::Error::Wrap("list paused", ids.error());
  return !ids->empty();
}

}  // namespace lindmoor::cluster
