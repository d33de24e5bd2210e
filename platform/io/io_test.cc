/*
 * Runs Copy over in-memory readers and writers that give short pieces or fail on purpose, then the
 * descriptor classes over /dev/null, a pipe and a temporary file. The descriptor tests ask the
 * kernel, through fcntl and lseek, whether a number is open and how long a file is. The WriteAll
 * test lowers the file size limit of the whole process and raises it again before it checks the
 * result.
 */
#include "platform/io/io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/io/fd.h"

namespace platform::io {
namespace {

// Gives its text in pieces of at most `piece` bytes, then fails if told to.
class PieceReader : public Reader {
 public:
  PieceReader(std::string text, size_t piece, bool fail_at_end)
      : text_(std::move(text)), piece_(piece), fail_at_end_(fail_at_end) {}
  Result<size_t> Read(std::span<char> buf) override {
    // The failure comes only after all the text was given: "abc" in pieces of 2 yields 2 bytes, 1
    // byte, then the error.
    if (pos_ == text_.size() && fail_at_end_) return Error("source broke");
    size_t n = std::min({buf.size(), piece_, text_.size() - pos_});
    text_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t piece_;
  bool fail_at_end_;
  size_t pos_ = 0;
};

class FullWriter : public Writer {
 public:
  Result<size_t> Write(std::string_view) override { return Error("no space left on device"); }
};

TEST(CopyTest, CopiesEveryByteAcrossShortReads) {
  std::string text;
  // 100000 bytes arrive as 12 pieces of 7777, one of 6676, then 0 for the end. 7777 is not a
  // multiple of 26, so pieces out of order would break the run of letters.
  for (int i = 0; i < 100000; ++i) text += static_cast<char>('a' + i % 26);
  PieceReader src(text, 7777, false);
  StringWriter dst;
  auto n = Copy(dst, src);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, text.size());
  EXPECT_EQ(dst.Text(), text);
}

TEST(CopyTest, ReturnsTheErrorsOfEitherSide) {
  PieceReader broken("abc", 2, true);
  StringWriter dst;
  auto r = Copy(dst, broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "source broke");
  // Bytes read before the failure have been written already; Copy does not take them back.
  EXPECT_EQ(dst.Text(), "abc");

  StringReader src("abc");
  FullWriter full;
  auto w = Copy(full, src);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "no space left on device");
}

TEST(FdTest, OwnerClosesAndMovesItsDescriptor) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd a(raw);
    Fd b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(b.Get(), raw);
    EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
  }
  // The inner scope has ended: b closed the number, and a, holding -1, closed nothing.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(FdTest, ReaderAndWriterCarryBytesThroughAPipe) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Fd r(p[0]), w(p[1]);
  FdWriter writer(w.Get());
  ASSERT_TRUE(writer.Write("through the pipe"));
  // The write end must be closed before Copy: while one is open, a read from the empty pipe blocks
  // instead of returning 0.
  ASSERT_TRUE(w.Close());
  FdReader reader(r.Get());
  StringWriter out;
  auto n = Copy(out, reader);
  ASSERT_TRUE(n);
  EXPECT_EQ(out.Text(), "through the pipe");
}

TEST(WriteAllTest, GoesOnAfterAShortWriteAndNamesItsError) {
  std::string tmpl = ::testing::TempDir() + "writeallXXXXXX";
  int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);
  ASSERT_GE(raw, 0);
  Fd file(raw);
  std::string text(300000, 'w');
  ASSERT_TRUE(WriteAll(file.Get(), text));
  EXPECT_EQ(::lseek(file.Get(), 0, SEEK_END), static_cast<off_t>(text.size()));

  // Past a file size limit the kernel writes what fits and fails the rest,
  // as a full disc does: all that fits arrives, then the error.
  ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privilege. The offset is at
  // 300000, so 1000 of the next bytes fit before EFBIG.
  small.rlim_cur = text.size() + 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = WriteAll(file.Get(), text, "write " + tmpl);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_NE(std::signal(SIGXFSZ, SIG_DFL), SIG_ERR);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), ErrnoError("write " + tmpl, EFBIG).Text());
  EXPECT_EQ(::lseek(file.Get(), 0, SEEK_END), static_cast<off_t>(small.rlim_cur));
  ::unlink(tmpl.c_str());

  // The writer says "write" alone.
  Fd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only);
  auto w = FdWriter(read_only.Get()).Write("x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), ErrnoError("write", EBADF).Text());
}

}  // namespace
}  // namespace platform::io
