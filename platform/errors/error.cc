/*
 * Builds error texts and searches the chain of causes, and turns errno values into texts or
 * errors.
 */
#include "platform/errors/error.h"

#include <cctype>
#include <cstring>

namespace platform {

Error::Error(std::string text) : text_(std::move(text)) {}

// The cause moves into a shared constant object, so copies of an error share one chain.
Error::Error(std::string text, Error cause)
    : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

Error Error::Wrap(std::string_view phrase, Error cause) {
  // Must come before the return, which moves `cause` away.
  std::string text = fmt::format("{}: {}", phrase, cause.Text());
  return Error(std::move(text), std::move(cause));
}

bool Error::Is(std::string_view text) const {
  // Compares whole texts: "a: b" answers to "b" only through a cause with that text.
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->Text() == text) return true;
  }
  return false;
}

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) {
    // The cast matters because tolower is undefined for a negative char.
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error ErrnoError(std::string_view op, int err) {
  if (op.empty()) return Error(ErrnoText(err));
  return Error(fmt::format("{}: {}", op, ErrnoText(err)));
}

}  // namespace platform
