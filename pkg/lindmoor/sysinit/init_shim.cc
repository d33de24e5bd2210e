// The files that run a systemd unit under OpenRC: an init script made from
// the template, and the restart wrapper that it runs.
#include <cstdlib>
#include <string_view>

#include "pkg/lindmoor/assets/memory_asset.h"
#include "pkg/lindmoor/sysinit/openrc.h"
#include "platform/embed/embed.h"
#include "platform/log/log.h"
#include "platform/text/quote.h"
#include "platform/tmpl/template.h"

HG_EMBEDDED_TABLE(sysinit_scripts);

namespace lindmoor::sysinit {
namespace {

const platform::embed::FileSet kScripts(hg_embed_sysinit_scripts);

constexpr std::string_view kWrapperDir = "/var/lib/lindmoor";
constexpr std::string_view kWrapperName = "openrc-restart-wrapper.sh";
constexpr std::string_view kInitDir = "/etc/init.d";

// An embedded script; both are built in, so a missing one is a broken build.
std::string_view Script(std::string_view name) {
  auto text = kScripts.ReadFile(name);
  if (!text) {
    platform::log::Error("{}", text.error());
    platform::log::Flush();
    std::_Exit(1);
  }
  return *text;
}

const platform::tmpl::Template& InitScriptTemplate() {
  static const platform::tmpl::Template parsed = [] {
    auto t = platform::tmpl::Template::Parse("initScript", Script("init_script.sh.tmpl"),
                                             {.html = true, .funcs = {}});
    if (!t) {
      platform::log::Error("init script template: {}", t.error());
      platform::log::Flush();
      std::_Exit(1);
    }
    return std::move(*t);
  }();
  return parsed;
}

// The values land inside double quotes of a bash script, through a template
// that escapes HTML. Refused: what the shell acts on inside double quotes
// ($, `, ", \ and line ends), and what the escaping would change (&, <, >,
// ' and NUL), since a changed name or path would quietly name another file.
platform::Status CheckScriptValue(std::string_view what, const std::string& value) {
  for (char c : value) {
    if (std::string_view("$`\"\\\n\r&<>'").find(c) != std::string_view::npos || c == '\0') {
      return platform::Errorf("refusing {} {}: {} cannot be written into the init script unchanged",
                              what, platform::text::Quote(value),
                              platform::text::Quote(std::string(1, c)));
    }
  }
  return platform::Ok();
}

platform::Status CheckServiceName(const std::string& svc) {
  TRY(CheckScriptValue("service name", svc));
  if (svc.empty() || svc == "." || svc == ".." || svc.find('/') != std::string::npos) {
    return platform::Errorf("refusing service name {}: it must name a file in {}",
                            platform::text::Quote(svc), kInitDir);
  }
  return platform::Ok();
}

}  // namespace

void Init() {
  (void)Script("openrc_restart_wrapper.sh");
  (void)InitScriptTemplate();
}

platform::Result<InitShim> OpenRC::GenerateInitShim(const std::string& svc, const std::string&,
                                                    const std::string& unit_path) {
  TRY(CheckServiceName(svc));
  TRY(CheckScriptValue("unit path", unit_path));

  std::string wrapper = fmt::format("{}/{}", kWrapperDir, kWrapperName);
  platform::tmpl::Value data = {{"Name", svc}, {"Wrapper", wrapper}, {"Unit", unit_path}};
  TRY(std::string script, platform::Wrap(InitScriptTemplate().Execute(data), "template execute"));

  InitShim files;
  files.push_back(std::make_unique<assets::MemoryAsset>(
      assets::NewMemoryAsset(std::string(Script("openrc_restart_wrapper.sh")),
                             std::string(kWrapperDir), std::string(kWrapperName), "0755")));
  files.push_back(std::make_unique<assets::MemoryAsset>(
      assets::NewMemoryAsset(std::move(script), std::string(kInitDir), svc, "0755")));
  return files;
}

}  // namespace lindmoor::sysinit
