// The process-wide tables of every package, built before the daemon's own
// code runs, so that a bad table, template or embedded file ends the process
// at once.
#pragma once

namespace hushgate {

// Builds them all, in dependency order. Ends the process on a fault.
void BuildTables();

}  // namespace hushgate
