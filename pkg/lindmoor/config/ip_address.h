// An IPv4 or IPv6 address as a profile holds it: read from and written as its
// usual text form, so that a profile cannot carry a name where an address
// belongs.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace lindmoor::config {

class IPAddress {
 public:
  // The empty address, written as "".
  IPAddress() = default;

  // "192.168.49.2", "fd00::2"; "" gives the empty address. IPv6 is kept in
  // its shortest form.
  static platform::Result<IPAddress> Parse(std::string_view text);

  const std::string& String() const { return text_; }
  bool Empty() const { return text_.empty(); }

  friend bool operator==(const IPAddress&, const IPAddress&) = default;

 private:
  explicit IPAddress(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace lindmoor::config
