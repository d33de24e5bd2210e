// Files built into the program, read by name.
//
// hg_embed (cmake/embed.cmake) puts the bytes of each file into read-only
// pages of the program with the assembler's .incbin and lays out a table of
// {name, bytes}. A FileSet reads such a table. Declare the table where it is
// used, at namespace scope, and wrap it:
//
//   HG_EMBEDDED_TABLE(addons);
//   const platform::embed::FileSet kAddons(hg_embed_addons);
//
// Nothing is read or copied at start: the bytes are where the loader put
// them, for the life of the program.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace platform::embed {

// One row of the generated table; its layout is the generated assembly's.
struct Entry {
  const char* name;
  size_t name_size;
  const char* data;
  size_t size;
};

struct Table {
  size_t count;
  const Entry* entries;  // sorted by name
};

class FileSet {
 public:
  explicit constexpr FileSet(const Table& table) : table_(&table) {}

  // The bytes of the file `name`, its path below the directory given to
  // hg_embed as BASE. "open NAME: file does not exist" when there is none.
  Result<std::string_view> ReadFile(std::string_view name) const;
  // The names of all files, sorted.
  std::vector<std::string_view> Names() const;

 private:
  const Table* table_;
};

}  // namespace platform::embed

// Declares the table that hg_embed made under `ident`.
#define HG_EMBEDDED_TABLE(ident) extern "C" const ::platform::embed::Table hg_embed_##ident
