/*
 * Joins the root-cause patterns into one RE2 expression, and compiles it and the ignored phrase on
 * first use. Later calls return the same objects. Init calls both accessors, so a pattern that
 * does not compile ends the process at start-up and not in the middle of reading a log.
 */
#include "pkg/lindmoor/logs/logs.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/log/log.h"

namespace lindmoor::logs {
namespace {

// In the order they are tried; one line each.
constexpr std::array<std::string_view, 22> kRootCauses = {
    R"(^error: )",
    R"(eviction manager: pods.* evicted)",
    R"(unknown flag: --)",
    R"(forbidden.*no providers available)",
    R"(eviction manager:.*evicted)",
    R"(tls: bad certificate)",
    R"(kubelet.*no API client)",
    R"(kubelet.*No api server)",
    R"(STDIN.*127.0.0.1:8080)",
    R"(failed to create listener)",
    R"(address already in use)",
    R"(unable to evict any pods)",
    R"(eviction manager: unexpected error)",
    R"(Resetting AnonymousAuth to false)",
    R"(Unable to register node.*forbidden)",
    R"(Failed to initialize CSINodeInfo.*forbidden)",
    R"(Failed to admit pod)",
    R"(failed to "StartContainer")",
    R"(Failed to start ContainerManager)",
    R"(kubelet.*forbidden.*cannot \w+ resource)",
    R"(leases.*forbidden.*cannot \w+ resource)",
    R"(failed to start daemon)",
};

// The first root-cause pattern matches this line too, so a caller has to test both expressions.
constexpr std::string_view kIgnoredCause = "error: no objects passed to apply";

// Quiet stops RE2 from logging the fault itself; the Fatal line reports it together with the
// pattern.
std::unique_ptr<const re2::RE2> Compile(const std::string& pattern) {
  auto re = std::make_unique<const re2::RE2>(pattern, re2::RE2::Quiet);
  if (!re->ok()) {
    platform::log::Fatal(fmt::format("log pattern {} does not compile: {}", pattern, re->error()));
  }
  return re;
}

}  // namespace

const re2::RE2& RootCauseRe() {
  // "|" binds weakest in a regular expression, so the "^" of the first pattern applies to that
  // alternative alone.
  static const auto re = Compile(fmt::format("{}", fmt::join(kRootCauses, "|")));
  return *re;
}

const re2::RE2& IgnoreCauseRe() {
  static const auto re = Compile(std::string(kIgnoredCause));
  return *re;
}

void Init() {
  (void)RootCauseRe();
  (void)IgnoreCauseRe();
}

}  // namespace lindmoor::logs
