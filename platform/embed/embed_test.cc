/*
 * Checks an embedded test directory against its source files on disc, the error for unknown names,
 * and that the data sits in pages the program cannot write.
 */
#include "platform/embed/embed.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// The macro puts hg_embed_ before the identifier, which gives the doubled "embed" in the name used
// below.
HG_EMBEDDED_TABLE(embed_testdata);

namespace platform::embed {
namespace {

const FileSet kFiles(hg_embed_embed_testdata);

std::string SourceFile(const std::string& rel) {
  // Without the variable, paths start at the current directory, which must then be the top of the
  // source tree.
  const char* root = std::getenv("HUSHGATE_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/platform/embed/testdata/" + rel,
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The permissions of the mapping that holds `addr`, such as "r--p".
std::string MappingOf(const void* addr) {
  auto a = reinterpret_cast<uintptr_t>(addr);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    uintptr_t lo = 0, hi = 0;
    char perms[5] = {};
    // Each line begins with "low-high perms", the addresses in hexadecimal. The upper one is
    // exclusive, so an address equal to it belongs to another mapping. The four permission letters
    // and the terminator fill the five bytes of `perms`.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && lo <= a && a < hi) {
      return perms;
    }
  }
  return "";
}

TEST(EmbedTest, FilesAreThereByTheirPathBelowTheBase) {
  EXPECT_EQ(kFiles.Names(),
            (std::vector<std::string_view>{"empty.txt", "hello.txt", "nested/manifest.yaml"}));
  for (const char* name : {"hello.txt", "empty.txt", "nested/manifest.yaml"}) {
    SCOPED_TRACE(name);
    auto bytes = kFiles.ReadFile(name);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, SourceFile(name));
  }
  // An empty file is found and has size 0, unlike a missing one, which is an error.
  EXPECT_EQ(kFiles.ReadFile("empty.txt")->size(), 0u);
}

TEST(EmbedTest, AMissingNameIsAnError) {
  // Near misses: a name without its extension, a directory, and a path that includes the base.
  // Only the full path below the base matches.
  for (const char* name : {"absent.txt", "hello", "nested", "testdata/hello.txt", ""}) {
    auto bytes = kFiles.ReadFile(name);
    ASSERT_FALSE(bytes) << name;
    EXPECT_EQ(bytes.error().Text(), fmt::format("open {}: file does not exist", name));
  }
}

TEST(EmbedTest, BytesAndTableLieInReadOnlyPages) {
  auto bytes = kFiles.ReadFile("hello.txt");
  ASSERT_TRUE(bytes);
  for (const void* addr : {static_cast<const void*>(bytes->data()),
                           static_cast<const void*>(&hg_embed_embed_testdata)}) {
    std::string perms = MappingOf(addr);
    // Stops here when no mapping was found, before the empty text is indexed.
    ASSERT_EQ(perms.size(), 4u);
    EXPECT_EQ(perms[0], 'r');
    EXPECT_EQ(perms[1], '-') << "writable mapping " << perms;
  }
}

}  // namespace
}  // namespace platform::embed
