// Templates whose text is built into the program: parsed at start-up, where a
// fault is a broken build that must end the process before it does anything.
#pragma once

#include <string>
#include <string_view>

#include "platform/embed/embed.h"
#include "platform/tmpl/template.h"

namespace platform::tmpl {

// Parses `text` as the template `name`; on a fault logs it and ends the
// process with status 1.
Template MustParse(std::string name, std::string_view text, Options options = {});

// The same for the embedded file `file` of `files`; a missing file ends the
// process too.
Template MustParseEmbedded(const embed::FileSet& files, std::string_view file, std::string name,
                           Options options = {});

}  // namespace platform::tmpl
