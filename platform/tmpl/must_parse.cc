#include "platform/tmpl/must_parse.h"

#include <fmt/format.h>

#include "platform/log/log.h"

namespace platform::tmpl {

Template MustParse(std::string name, std::string_view text, Options options) {
  auto parsed = Template::Parse(name, text, std::move(options));
  if (!parsed) {
    log::Fatal(fmt::format("built-in template {}: {}", name, parsed.error().Text()));
  }
  return std::move(*parsed);
}

Template MustParseEmbedded(const embed::FileSet& files, std::string_view file, std::string name,
                           Options options) {
  auto text = files.ReadFile(file);
  if (!text) log::Fatal(fmt::format("built-in template {}: {}", name, text.error().Text()));
  return MustParse(std::move(name), *text, std::move(options));
}

}  // namespace platform::tmpl
