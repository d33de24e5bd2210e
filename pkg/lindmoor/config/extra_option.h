// Options for one Kubernetes component ("kubelet.max-pods=110"), as given on
// the command line with a repeatable option and kept in a profile.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "platform/errors/error.h"

namespace lindmoor::config {

struct ExtraOption {
  std::string Component;
  std::string Key;
  std::string Value;

  // "component.key=value".
  std::string String() const;

  friend bool operator==(const ExtraOption&, const ExtraOption&) = default;
};
BOOST_DESCRIBE_STRUCT(ExtraOption, (), (Component, Key, Value))

// Component to key to value.
class ComponentExtraOptionMap : public std::map<std::string, std::map<std::string, std::string>> {
 public:
  // The options of one component, or null.
  const std::map<std::string, std::string>* Get(std::string_view component) const;
};

// The options in the order given. It is the value of a repeatable
// command-line option, whose type is named by Type().
class ExtraOptionSlice : public std::vector<ExtraOption> {
 public:
  using std::vector<ExtraOption>::vector;

  // Appends the option that `text` gives: "component.key=value", split at the
  // first "." and then at the first "=", so keys may hold dots and values
  // equal signs. A text that ends with a typographic double quote but does not
  // begin with one is refused: a shell passed a pasted quote along.
  platform::Status Set(std::string_view text);
  // The options' texts joined by one blank.
  std::string String() const;
  // Whether an option with the component and key of `text` (split as in Set)
  // is there, whatever its value. A text that does not split is logged as an
  // error and is not there.
  bool Exists(std::string_view text) const;
  // The value of the first option with `key`, of any component; "" when none.
  std::string Get(std::string_view key) const;
  // The same, among the options of `components` only (none, when it is empty).
  std::string Get(std::string_view key, const std::vector<std::string>& components) const;
  // Component to key to value; a later option replaces an earlier one.
  ComponentExtraOptionMap AsMap() const;
  static std::string Type() { return "ExtraOption"; }
};

}  // namespace lindmoor::config
