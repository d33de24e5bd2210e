// Where the machine library keeps its store: machines, certificates and disc images.
#pragma once

#include <string>

namespace castwick::cwkdirs {

// Reads MACHINE_STORAGE_PATH. Called once by main before the library is used.
void Init();

// The store directory: MACHINE_STORAGE_PATH when it was set at Init, otherwise
// $HOME/.castwick (".castwick" relative to the working directory when HOME is
// empty). The first call fixes the answer for the life of the process.
std::string GetBaseDir();

}  // namespace castwick::cwkdirs
