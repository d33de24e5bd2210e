// The template function "default" of embedded templates:
// {{.Value | default "fallback"}}.
#pragma once

#include <vector>

#include "platform/errors/error.h"
#include "platform/tmpl/template.h"

namespace lindmoor::assets {

// Takes the default text and a value: gives the value when it is a non-empty
// text, else the default (for a value that is absent, empty or not a text).
platform::Result<platform::tmpl::Value> defaultValue(
    const std::vector<platform::tmpl::Value>& args);

}  // namespace lindmoor::assets
