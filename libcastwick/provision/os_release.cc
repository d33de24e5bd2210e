#include "libcastwick/provision/os_release.h"

#include <array>
#include <utility>
#include <vector>

#include "libcastwick/log/log.h"

namespace castwick::provision {
namespace {

// The longest line the reader takes, its line feed included; a longer one
// ends the reading, as it always has.
constexpr size_t kMaxLine = size_t{64} * 1024;

struct Key {
  std::string_view name;
  std::string OsRelease::*field;
};
constexpr std::array<Key, 12> kKeys = {{
    {"ANSI_COLOR", &OsRelease::AnsiColor},
    {"NAME", &OsRelease::Name},
    {"VERSION", &OsRelease::Version},
    {"VARIANT", &OsRelease::Variant},
    {"VARIANT_ID", &OsRelease::VariantID},
    {"ID", &OsRelease::ID},
    {"ID_LIKE", &OsRelease::IDLike},
    {"PRETTY_NAME", &OsRelease::PrettyName},
    {"VERSION_ID", &OsRelease::VersionID},
    {"HOME_URL", &OsRelease::HomeURL},
    {"SUPPORT_URL", &OsRelease::SupportURL},
    {"BUG_REPORT_URL", &OsRelease::BugReportURL},
}};

// Key and value of a KEY=value line; an empty line gives two empty texts.
// A line must split at "=" into exactly two parts, so a value that holds a
// "=" of its own is refused too.
platform::Result<std::pair<std::string_view, std::string_view>> parseLine(std::string_view line) {
  if (line.empty()) return std::pair<std::string_view, std::string_view>{};
  size_t parts = 1;
  for (char c : line) parts += c == '=' ? 1 : 0;
  if (parts != 2) {
    return platform::Errorf(
        "Expected {} to split by '=' char into two strings, instead got {} strings", line, parts);
  }
  size_t eq = line.find('=');
  return std::pair{line.substr(0, eq), line.substr(eq + 1)};
}

// A value that opens with a double quote loses its first and its last
// character, whatever that is. A lone double quote becomes empty.
std::string_view stripQuotes(std::string_view v) {
  if (v.empty() || v.front() != '"') return v;
  if (v.size() == 1) return {};
  return v.substr(1, v.size() - 2);
}

}  // namespace

platform::Status OsRelease::ParseOsRelease(std::string_view contents) {
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    bool has_lf = end != std::string_view::npos;
    std::string_view line = contents.substr(0, has_lf ? end : contents.size());
    if (line.size() + (has_lf ? 1 : 0) > kMaxLine) break;
    contents.remove_prefix(has_lf ? end + 1 : contents.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    auto kv = parseLine(line);
    if (!kv) {
      log::Warnf("Warning: got an invalid line error parsing /etc/os-release: {}",
                 kv.error().Text());
      continue;
    }
    auto [key, value] = *kv;
    bool set = false;
    for (const auto& k : kKeys) {
      if (k.name == key) {
        this->*k.field = std::string(stripQuotes(value));
        set = true;
        break;
      }
    }
    if (!set) log::Debugf("Couldn't set key {}, no corresponding struct field found", key);
  }
  return platform::Ok();
}

platform::Result<OsRelease> NewOsRelease(std::string_view contents) {
  OsRelease r;
  TRY(r.ParseOsRelease(contents));
  return r;
}

}  // namespace castwick::provision
