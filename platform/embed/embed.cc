/*
 * Finds files by binary search in a table laid out at build time and returns views of the
 * program's own bytes, without copying.
 */
#include "platform/embed/embed.h"

#include <algorithm>
#include <span>

namespace platform::embed {

// The generated table writes every field as a 64-bit word.
static_assert(sizeof(Entry) == 32 && sizeof(Table) == 16, "hg_embed lays out 64-bit words");

namespace {

std::string_view NameOf(const Entry& e) { return {e.name, e.name_size}; }

std::span<const Entry> Rows(const Table& t) { return {t.entries, t.count}; }

}  // namespace

Result<std::string_view> FileSet::ReadFile(std::string_view name) const {
  auto rows = Rows(*table_);
  // Relies on the rows being sorted bytewise by name. The search gives the first name not below
  // the wanted one, so "hello" lands on "hello.txt"; hence the equality test that follows.
  auto it = std::lower_bound(rows.begin(), rows.end(), name,
                             [](const Entry& e, std::string_view n) { return NameOf(e) < n; });
  if (it == rows.end() || NameOf(*it) != name) {
    return Errorf("open {}: file does not exist", name);
  }
  return std::string_view(it->data, it->size);
}

std::vector<std::string_view> FileSet::Names() const {
  std::vector<std::string_view> names;
  for (const Entry& e : Rows(*table_)) names.push_back(NameOf(e));
  return names;
}

}  // namespace platform::embed
