#include "libcastwick/cwkutils/wait.h"

#include "platform/clock/clock.h"

namespace castwick::cwkutils {

platform::Status WaitForSpecificOrError(const std::function<platform::Result<bool>()>& check,
                                        int attempts, std::chrono::nanoseconds pause) {
  for (int i = 0; i < attempts; ++i) {
    TRY(bool done, check());
    if (done) return platform::Ok();
    platform::clock::Get().Sleep(pause);
  }
  return platform::Errorf("Maximum number of retries ({}) exceeded", attempts);
}

platform::Status WaitForSpecific(const std::function<bool()>& check, int attempts,
                                 std::chrono::nanoseconds pause) {
  return WaitForSpecificOrError([&]() -> platform::Result<bool> { return check(); }, attempts,
                                pause);
}

platform::Status WaitFor(const std::function<bool()>& check) {
  return WaitForSpecific(check, 60, std::chrono::seconds(3));
}

}  // namespace castwick::cwkutils
