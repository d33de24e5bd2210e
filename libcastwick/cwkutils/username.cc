#include "libcastwick/cwkutils/username.h"

#include <cstdlib>

namespace castwick::cwkutils {

std::string GetUsername() {
  const char* user = std::getenv("USER");
  if (user == nullptr || *user == '\0') return "unknown";
  return user;
}

}  // namespace castwick::cwkutils
