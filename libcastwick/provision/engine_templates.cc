#include "libcastwick/provision/engine_templates.h"

#include "platform/embed/embed.h"

HG_EMBEDDED_TABLE(engine_templates);

namespace castwick::provision {
namespace {

const platform::embed::FileSet kFiles(hg_embed_engine_templates);

}  // namespace

platform::Result<std::string_view> EngineTemplate(std::string_view name) {
  return kFiles.ReadFile(name);
}

}  // namespace castwick::provision
