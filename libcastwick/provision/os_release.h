// The guest's /etc/os-release, parsed by the rules the provisioners' tests of
// compatibility were written against: KEY=value lines, a value that opens
// with a double quote loses its first and last character, nothing trimmed.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace castwick::provision {

struct OsRelease {
  std::string AnsiColor;     // ANSI_COLOR
  std::string Name;          // NAME
  std::string Version;       // VERSION
  std::string Variant;       // VARIANT
  std::string VariantID;     // VARIANT_ID
  std::string ID;            // ID
  std::string IDLike;        // ID_LIKE
  std::string PrettyName;    // PRETTY_NAME
  std::string VersionID;     // VERSION_ID
  std::string HomeURL;       // HOME_URL
  std::string SupportURL;    // SUPPORT_URL
  std::string BugReportURL;  // BUG_REPORT_URL

  // Fills the fields from the file's bytes, whatever they are. Lines that
  // cannot be used are logged and skipped; a line longer than 64 KiB ends
  // the reading. Never fails: the Status is there for its callers' chains.
  platform::Status ParseOsRelease(std::string_view contents);

  friend bool operator==(const OsRelease&, const OsRelease&) = default;
};

// A new record filled by ParseOsRelease.
platform::Result<OsRelease> NewOsRelease(std::string_view contents);

}  // namespace castwick::provision
