// The package's replaceable functions, shared by its source files.
#pragma once

#include "pkg/lindmoor/download/download.h"

namespace lindmoor::download::detail {

DownloadFunc DownloadMock();
std::optional<int64_t> CheckCache(const std::string& path);
bool CheckRemotePreloadExists(std::string_view version, std::string_view runtime);
bool StdoutIsTerminal();
// The default remote check: a HEAD request for the archive's URL.
bool RemoteHead(std::string_view version, std::string_view runtime);

// Whether the program at `program_path` is a unit-test program, which must
// never reach the network by accident.
bool LooksLikeUnitTest(std::string_view program_path);

// Whether `element` can stand as one path element: not empty, not "." or
// "..", no '/' and no NUL.
bool IsPathElement(std::string_view element);

}  // namespace lindmoor::download::detail
