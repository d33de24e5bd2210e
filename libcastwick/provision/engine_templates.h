// The engine option templates: files beside the code, built into the program.
// Each renders an engine's options file as it must land on the guest:
// generic_options.sh.tmpl and boot2docker_profile.sh.tmpl for a shell that
// sources them, systemd_drop_in.conf.tmpl and coreos_drop_in.conf.tmpl for
// systemd. They are parsed as "engineConfig" with EngineTemplateOptions
// (engine_values.h), whose functions fit a value to the file's reader.
#pragma once

#include <string_view>

#include "platform/errors/error.h"

namespace castwick::provision {

// The text of the template file `name`; it lives as long as the program.
platform::Result<std::string_view> EngineTemplate(std::string_view name);

}  // namespace castwick::provision
