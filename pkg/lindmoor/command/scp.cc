#include "pkg/lindmoor/command/scp.h"

#include <charconv>

#include "pkg/lindmoor/assets/permissions.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"

namespace lindmoor::command {

using platform::Error;
using platform::Errorf;

std::string RemoteLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    line += platform::shell::Quote(a);
  }
  return line;
}

platform::Result<std::string> SinkHeader(std::string_view permissions, int64_t length,
                                         std::string_view name) {
  auto mode = assets::ParsePermissions(permissions);
  if (!mode) {
    return Error::Wrap(fmt::format("permissions {}", platform::text::Quote(permissions)),
                       std::move(mode).error());
  }
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\n\r/\0", 4)) != std::string_view::npos) {
    return Errorf("target name {} cannot be sent to scp", platform::text::Quote(name));
  }
  if (length < 0) return Errorf("negative length {}", length);
  // The remote scp reads exactly four digits: "644" and "00644" go as 0644.
  return fmt::format("C{:04o} {} {}\n", *mode, length, name);
}

platform::Result<SourceHeader> ParseSourceHeader(std::string_view line) {
  if (line.empty() || line[0] != 'C') {
    std::string bytes;
    for (unsigned char c : line) {
      if (!bytes.empty()) bytes += ' ';
      bytes += std::to_string(c);
    }
    return Errorf("unexpected: [{}]", bytes);
  }
  if (line.back() == '\n') line.remove_suffix(1);
  std::string_view rest = line.substr(1);
  size_t sp1 = rest.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : rest.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos)
    return Errorf("malformed scp header {}", platform::text::Quote(line));
  SourceHeader h;
  h.mode = std::string(rest.substr(0, sp1));
  std::string_view size = rest.substr(sp1 + 1, sp2 - sp1 - 1);
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), h.size);
  if (ec != std::errc() || end != size.data() + size.size() || h.size < 0) {
    return Errorf("malformed scp header {}", platform::text::Quote(line));
  }
  h.name = std::string(rest.substr(sp2 + 1));
  return h;
}

}  // namespace lindmoor::command
