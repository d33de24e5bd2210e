// The template function "printMapInOrder" of the kubeadm configurations: a
// map of options as YAML pairs with quoted values, in a stable order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/tmpl/template.h"

namespace lindmoor::bootstrapper::bsutil::ktmpl {

// For each key of `m` in ascending byte order: the key, `sep`, then the value
// in double quotes, nothing escaped. A null map gives no lines; a value that
// is not a map, or a map holding a value that is not a text, is refused.
platform::Result<std::vector<std::string>> PrintMapInOrder(const platform::tmpl::Value& m,
                                                           std::string_view sep);

// PrintMapInOrder as a template function: printMapInOrder MAP SEPARATOR.
platform::Result<platform::tmpl::Value> PrintMapInOrderFunc(
    const std::vector<platform::tmpl::Value>& args);

}  // namespace lindmoor::bootstrapper::bsutil::ktmpl
