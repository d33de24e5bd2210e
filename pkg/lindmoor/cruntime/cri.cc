#include "pkg/lindmoor/cruntime/cri.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

// One element of runc's JSON listing; every other key is ignored.
struct Container {
  std::string ID;
  std::string Status;
};

// Only such values may go into the listing's shell command: sudo escapes
// what it passes to the shell, but not "$", even inside single quotes.
bool SafeForSudoShell(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

platform::Status CheckShellValue(std::string_view what, const std::string& value) {
  if (SafeForSudoShell(value)) return platform::Ok();
  return platform::Errorf(
      "refusing {} {}: only letters, digits, \"-\", \"_\" and \".\" can go into the listing's "
      "shell command",
      what, platform::text::Quote(value));
}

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
platform::Result<std::vector<Container>> DecodeRuncList(const std::string& text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return platform::Error(e.what());
  }
  std::vector<Container> containers;
  if (doc.is_null()) return containers;
  if (!doc.is_array()) {
    return platform::Errorf("runc list: want a JSON array, got {}", doc.type_name());
  }
  for (const nlohmann::json& element : doc) {
    if (!element.is_object()) {
      return platform::Errorf("runc list: want objects in the array, got {}", element.type_name());
    }
    Container c;
    TRY(c.ID, TextField(element, "id"));
    TRY(c.Status, TextField(element, "status"));
    containers.push_back(std::move(c));
  }
  return containers;
}

std::vector<std::string> RuncArgs(const std::string& root, std::vector<std::string> rest) {
  std::vector<std::string> args = {"runc"};
  if (!root.empty()) {
    args.push_back("--root");
    args.push_back(root);
  }
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

platform::Status RuncEach(CommandRunner& r, const std::string& root, const std::string& verb,
                          const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    auto out = r.RunCmd(MakeCommand("sudo", RuncArgs(root, {verb, id})));
    if (out.error) return platform::Error::Wrap("runc", *out.error);
  }
  return platform::Ok();
}

}  // namespace

platform::Outcome<command::RunResult> crictlList(CommandRunner& r, const std::string& root,
                                                 const ListContainersOptions& opts) {
  platform::log::Info("listing CRI containers in root {}: {}", root, opts);
  std::vector<std::string> base = {"crictl", "ps", "-a", "--quiet"};
  if (!opts.Name.empty()) base.push_back(fmt::format("--name={}", opts.Name));
  if (!opts.Namespaces) return r.RunCmd(MakeCommand("sudo", std::move(base)));
  if (opts.Namespaces->empty()) return {command::RunResult(), std::nullopt};

  if (auto st = CheckShellValue("container name", opts.Name); !st) {
    return {command::RunResult(), st.error()};
  }
  std::vector<std::string> listings;
  for (const std::string& ns : *opts.Namespaces) {
    if (auto st = CheckShellValue("namespace", ns); !st) return {command::RunResult(), st.error()};
    listings.push_back(
        fmt::format("{} --label io.kubernetes.pod.namespace={}", fmt::join(base, " "), ns));
  }
  // "&&", so that a failed listing of any namespace fails the whole.
  return r.RunCmd(
      MakeCommand("sudo", {"-s", "eval", fmt::format("{}", fmt::join(listings, " && "))}));
}

platform::Result<std::vector<std::string>> listCRIContainers(CommandRunner& r,
                                                             const std::string& root,
                                                             const ListContainersOptions& opts) {
  if (opts.Namespaces && opts.Namespaces->empty()) return std::vector<std::string>();
  auto listed = crictlList(r, root, opts);
  if (listed.error) return platform::Error::Wrap("crictl list", *listed.error);

  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  for (const std::string& line : SplitLines(listed.value.Stdout)) {
    platform::log::Info("found id: {}", platform::text::Quote(line));
    if (line.empty() || !seen.insert(line).second) continue;
    candidates.push_back(line);
  }
  if (candidates.empty() || opts.State == ContainerState::All) return candidates;

  auto out = r.RunCmd(MakeCommand("sudo", RuncArgs(root, {"list", "-f", "json"})));
  if (out.error) return platform::Error::Wrap("runc", *out.error);
  platform::log::Info("JSON = {}", out.value.Stdout);
  TRY(std::vector<Container> containers, DecodeRuncList(out.value.Stdout));
  if (containers.empty()) {
    return platform::Errorf("list returned 0 containers, but ps returned {}", candidates.size());
  }
  platform::log::Info("list returned {} containers", containers.size());

  const std::string_view want = String(opts.State);
  std::vector<std::string> ids;
  std::unordered_set<std::string> taken;
  for (const Container& c : containers) {
    platform::log::Info("container: {{ID:{} Status:{}}}", c.ID, c.Status);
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

}  // namespace lindmoor::cruntime
