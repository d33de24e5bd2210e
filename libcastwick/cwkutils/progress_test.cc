#include "libcastwick/cwkutils/progress.h"

#include <gtest/gtest.h>

namespace castwick::cwkutils {
namespace {

TEST(WriterWithProgress, MarksEveryTwoPercentOnce) {
  std::string want;
  for (int p = 0; p <= 100; p += 2) want += p % 10 == 0 ? std::to_string(p) + "%" : ".";
  want += "\n";

  for (size_t chunk : {1u, 7u, 333u, 1000u}) {
    platform::io::StringWriter dst, out;
    WriterWithProgress w(dst, out, 1000);
    std::string data(1000, 'x');
    for (size_t off = 0; off < data.size(); off += chunk) {
      ASSERT_TRUE(w.Write(std::string_view(data).substr(off, chunk)));
    }
    w.Close();
    EXPECT_EQ(dst.Text(), data);
    EXPECT_EQ(out.Text(), want) << "chunk " << chunk;
  }
}

TEST(WriterWithProgress, UnknownOrZeroLengthWritesOnlyTheLineEnd) {
  for (std::optional<int64_t> len : {std::optional<int64_t>(), std::optional<int64_t>(0)}) {
    platform::io::StringWriter dst, out;
    WriterWithProgress w(dst, out, len);
    ASSERT_TRUE(w.Write("abc"));
    w.Close();
    EXPECT_EQ(dst.Text(), "abc");
    EXPECT_EQ(out.Text(), "\n");
  }
}

}  // namespace
}  // namespace castwick::cwkutils
