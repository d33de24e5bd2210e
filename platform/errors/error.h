// Errors are values. An Error carries its whole text, an optional cause and an
// optional typed detail that callers can look for along the chain of causes.
// Result<T> and Status are what fallible operations return; TRY keeps the
// happy path reading straight down.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace platform {

class Error {
 public:
  // A new error with this text and nothing behind it.
  explicit Error(std::string text);
  // An error whose text is given whole and whose cause is kept for callers
  // that test for it (the "%w" of a message).
  Error(std::string text, Error cause);

  // Wraps `cause` with a context phrase: "phrase: cause text".
  static Error Wrap(std::string_view phrase, Error cause);

  // An error that carries a typed detail (such as a record of the failure).
  template <class D>
  static Error WithDetail(std::string text, D detail) {
    Error e(std::move(text));
    e.detail_ = std::make_shared<const std::any>(std::move(detail));
    return e;
  }

  const std::string& Text() const { return text_; }
  const Error* Cause() const { return cause_.get(); }

  // The first detail of type D along this error and its causes, or null.
  template <class D>
  const D* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->detail_) {
        if (const D* d = std::any_cast<D>(e->detail_.get())) return d;
      }
    }
    return nullptr;
  }

  // Whether `text` is the text of this error or of one of its causes.
  bool Is(std::string_view text) const;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const std::any> detail_;
};

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using tl::expected<T, Error>::expected;
  Result(Error e) : tl::expected<T, Error>(tl::unexpected<Error>(std::move(e))) {}  // NOLINT
};

using Status = Result<void>;

inline Status Ok() { return {}; }

// Adds a context phrase to the error of `r`, if any.
template <class T>
Result<T> Wrap(Result<T> r, std::string_view phrase) {
  if (r) return r;
  return Error::Wrap(phrase, std::move(r).error());
}

// The few operations that give a value together with an error (a command's
// captured output, for one) return this pair: the value is always there.
template <class T>
struct [[nodiscard]] Outcome {
  T value;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }

  // The pair as a Result, for callers that have no use for the value of a
  // failed operation: the error when there is one, else the value. Consumes
  // the pair.
  Result<T> ToResult() && {
    if (error) return std::move(*error);
    return std::move(value);
  }
};

// The system's own text for an errno value, in lower case as error patterns
// expect it ("no space left on device", "permission denied").
std::string ErrnoText(int err);
// An Error with the errno text: "op: no such file or directory" (or the text
// alone when `op` is empty).
Error ErrnoError(std::string_view op, int err);

}  // namespace platform

template <>
struct fmt::formatter<platform::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};

#define HG_CONCAT_INNER(a, b) a##b
#define HG_CONCAT(a, b) HG_CONCAT_INNER(a, b)
#define HG_TRY_PICK(_1, _2, NAME, ...) NAME
#define HG_TRY_STATUS(expr)                                      \
  do {                                                           \
    auto hg_try_result = (expr);                                 \
    if (!hg_try_result) return std::move(hg_try_result).error(); \
  } while (0)
// `decl` is a declaration ("auto x", "int n") and `tmp` a name: neither can
// stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define HG_TRY_ASSIGN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                        \
  if (!tmp) return std::move(tmp).error();  \
  decl = std::move(*tmp)
#define HG_TRY_ASSIGN(decl, expr) HG_TRY_ASSIGN_IMPL(HG_CONCAT(hg_try_, __LINE__), decl, expr)
// NOLINTEND(bugprone-macro-parentheses)

// TRY(expr) returns the error of a failed Status or Result; TRY(decl, expr)
// also binds the value of a successful Result.
#define TRY(...) HG_TRY_PICK(__VA_ARGS__, HG_TRY_ASSIGN, HG_TRY_STATUS)(__VA_ARGS__)
