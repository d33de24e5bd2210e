/*
 * Checks the container name first and then each namespace, and returns the first refusal, so one
 * bad namespace rejects the whole listing.
 */
#include "pkg/lindmoor/cruntime/list_options.h"

#include <algorithm>

#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

bool IsDNSLabel(std::string_view s) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The emptiness test has to come first: front() and back() are undefined on an empty view.
  if (s.empty() || s.size() > 63 || !alnum(s.front()) || !alnum(s.back())) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alnum(c) || c == '-'; });
}

platform::Status CheckKubernetesName(std::string_view what, const std::string& value) {
  if (IsDNSLabel(value)) return platform::Ok();
  return platform::Errorf(
      "refusing {} {}: not a Kubernetes name (at most 63 lower-case letters, digits and \"-\", "
      "beginning and ending with a letter or digit)",
      what, platform::text::Quote(value));
}

}  // namespace

platform::Status checkListOptions(const ListContainersOptions& opts) {
  // An empty name means no name filter and skips the check, which would refuse it; an empty string
  // among the namespaces is refused.
  if (!opts.Name.empty()) TRY(CheckKubernetesName("container name", opts.Name));
  if (opts.Namespaces) {
    for (const std::string& ns : *opts.Namespaces) TRY(CheckKubernetesName("namespace", ns));
  }
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
