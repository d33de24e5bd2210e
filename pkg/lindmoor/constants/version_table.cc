/*
 * Turns the text of the version table into a list of versions and a map of image tags, stopping at
 * the first bad line with an error that carries its number. ParseVersionTable cuts the text into
 * lines and each line into fields, has ReadVersion judge the first field and ReadImages the
 * others, and itself keeps the falling order. Lines and fields are views into the caller's text;
 * strings are made only for what goes into the result.
 */
#include "pkg/lindmoor/constants/version_table.h"

#include <charconv>
#include <optional>
#include <utility>

#include "platform/semver/semver.h"
#include "platform/text/quote.h"

namespace lindmoor::constants {
namespace {

using platform::Error;
using platform::Result;
using platform::semver::Version;

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Accepts plain decimal digits only: "0" is fine, but "05", an empty text, a sign, trailing
// characters and a value beyond 64 bits all give nullopt.
std::optional<uint64_t> Number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// "v" and a semantic version, or "v" and major.minor for the oldest
// releases, which were tagged without a patch number; those order as .0.
struct KnownVersion {
  Version order;
  bool semantic = true;
};

Result<KnownVersion> ReadVersion(std::string_view text) {
  if (text.size() < 2 || text[0] != 'v') {
    return platform::Errorf("version {} does not begin with \"v\"", platform::text::Quote(text));
  }
  std::string_view rest = text.substr(1);
  if (auto v = Version::Parse(rest)) return KnownVersion{std::move(*v), true};
  size_t dot = rest.find('.');
  // Reached only when Version::Parse refuses the text. "v0.4" becomes 0.4.0 for ordering and is
  // marked as not semantic. For "v1.2.x" the part after the first dot is "2.x", which Number
  // refuses.
  if (dot != std::string_view::npos) {
    auto major = Number(rest.substr(0, dot));
    auto minor = Number(rest.substr(dot + 1));
    if (major && minor) return KnownVersion{Version{*major, *minor, 0, {}, {}}, false};
  }
  return platform::Errorf("version {} is not a version", platform::text::Quote(text));
}

Result<ImageTags> ReadImages(const std::vector<std::string_view>& fields) {
  ImageTags tags;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string_view f = fields[i];
    size_t eq = f.find('=');
    // Both sides of the first "=" must be non-empty: "=3.1" has eq 0, and in "etcd=" eq + 1 equals
    // the size.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == f.size()) {
      return platform::Errorf("{} is not image=tag", platform::text::Quote(f));
    }
    std::string_view name = f.substr(0, eq);
    if (name != "etcd" && name != "pause" && name != "coredns" && name != "coredns/coredns") {
      return platform::Errorf("unknown image {}", platform::text::Quote(name));
    }
    if (!tags.emplace(std::string(name), std::string(f.substr(eq + 1))).second) {
      return platform::Errorf("image {} given twice", platform::text::Quote(name));
    }
  }
  // On two bools != is an exclusive or, so both names or neither give false.
  bool one_coredns = tags.contains("coredns") != tags.contains("coredns/coredns");
  if (tags.size() != 3 || !tags.contains("etcd") || !tags.contains("pause") || !one_coredns) {
    return Error("want etcd, pause and one of coredns and coredns/coredns");
  }
  return tags;
}

}  // namespace

Result<VersionTable> ParseVersionTable(std::string_view text) {
  VersionTable table;
  std::optional<Version> previous;
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos check, end + 1 would wrap to 0 on a last line with no newline, and the loop
    // would read that line forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank lines and comments are skipped, so that errors give the real position
    // in the text.
    ++number;
    auto fields = Fields(line);
    if (fields.empty() || fields[0].starts_with('#')) continue;

    auto fail = [&](const Error& e) { return Error::Wrap(fmt::format("line {}", number), e); };
    auto version = ReadVersion(fields[0]);
    if (!version) return fail(version.error());
    // Equal versions are refused too, so a repeated line fails, and so does "v0.5" right after
    // "v0.5.0", since both order as 0.5.0.
    if (previous && !(version->order < *previous)) {
      return fail(platform::Errorf("{} does not come after {} in falling order",
                                   platform::text::Quote(fields[0]),
                                   platform::text::Quote(table.versions.back())));
    }
    // Set together with the push below, so versions.back() in the error above exists whenever
    // `previous` does.
    previous = version->order;
    table.versions.emplace_back(fields[0]);
    // A version on its own is listed as known but gets no entry in the image map.
    if (fields.size() == 1) continue;

    if (!version->semantic) {
      return fail(platform::Errorf("{} has image tags but no patch number",
                                   platform::text::Quote(fields[0])));
    }
    auto tags = ReadImages(fields);
    if (!tags) return fail(tags.error());
    // The strict order above rules out a repeated key, so emplace always inserts.
    table.images.emplace(std::string(fields[0]), std::move(*tags));
  }
  return table;
}

}  // namespace lindmoor::constants
