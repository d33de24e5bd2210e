/*
 * Checks how errors pass through TRY and Wrap, how details are found behind causes, and how an
 * Outcome becomes a Result. Half, Quarter and Check form a small call chain in which a failure at
 * the bottom travels up through both forms of TRY.
 */
#include "platform/errors/error.h"

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Detail {
  int code;
};

Result<int> Half(int v) {
  if (v % 2 != 0) return Errorf("{} is odd", v);
  return v / 2;
}

Result<int> Quarter(int v) {
  // Each TRY with a declaration names its temporary after the source line, so two of them in one
  // scope must stand on separate lines.
  TRY(int half, Wrap(Half(v), "first half"));
  TRY(int quarter, Wrap(Half(half), "second half"));
  return quarter;
}

Status Check(int v) {
  // Drops the value and passes on only an error, which lets a Result<int> fail a function that
  // returns Status.
  TRY(Quarter(v));
  return Ok();
}

TEST(ErrorTest, WrapReadsPhraseColonCause) {
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r);
  // 6 halves to 3, so the first step succeeds and only the second adds its phrase.
  EXPECT_EQ(r.error().Text(), "second half: 3 is odd");
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Text(), "3 is odd");
  EXPECT_TRUE(r.error().Is("3 is odd"));
  EXPECT_FALSE(Check(6));
  EXPECT_TRUE(Check(4));
}

TEST(ErrorTest, DetailIsFoundAlongTheCauses) {
  // The detail sits on the inner error; the wrapper has none, so As must walk to the cause.
  Error e = Error::Wrap("outer", Error::WithDetail("inner", Detail{7}));
  ASSERT_NE(e.As<Detail>(), nullptr);
  EXPECT_EQ(e.As<Detail>()->code, 7);
  EXPECT_EQ(Error("plain").As<Detail>(), nullptr);
}

TEST(ErrorTest, AnOutcomeGivesItsErrorElseItsValue) {
  // The value of a failed outcome is dropped, however much of it there is:
  // a caller of ToResult sees the error alone, cause and detail kept.
  Result<std::string> failed =
      Outcome<std::string>{"partial output", Error::WithDetail("exit status 1", Detail{3})}
          .ToResult();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "exit status 1");
  ASSERT_NE(failed.error().As<Detail>(), nullptr);
  EXPECT_EQ(failed.error().As<Detail>()->code, 3);

  // The value moves out whole, also one that cannot be copied.
  Result<std::unique_ptr<int>> made =
      Outcome<std::unique_ptr<int>>{std::make_unique<int>(7), std::nullopt}.ToResult();
  ASSERT_TRUE(made);
  ASSERT_NE(*made, nullptr);
  EXPECT_EQ(**made, 7);
  // On success Wrap hands the result back and the phrase goes unused.
  EXPECT_EQ(*Wrap(Outcome<int>{4, std::nullopt}.ToResult(), "unused"), 4);
  // The outcome holds both 4 and an error; the error wins.
  EXPECT_EQ(Wrap(Outcome<int>{4, Error("gone")}.ToResult(), "reading").error().Text(),
            "reading: gone");
}

TEST(ErrorTest, ErrnoTextIsLowerCase) {
  // The C library's text starts with a capital, and only that first letter is lowered.
  EXPECT_EQ(ErrnoText(ENOSPC), "no space left on device");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoError("open /x", ENOENT).Text(), "open /x: no such file or directory");
}

}  // namespace
}  // namespace platform
