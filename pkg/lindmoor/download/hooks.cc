/*
 * Holds the package's replaceable functions in one mutex-guarded record and falls back to the real
 * check where none is set. The public setters swap a hook in, and the detail functions copy it out
 * and call the copy. An empty function or optional means that nothing is replaced.
 */
#include "pkg/lindmoor/download/hooks.h"

#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/term/terminal.h"

namespace lindmoor::download {
namespace {

struct Hooks {
  std::mutex mu;
  DownloadFunc mock;
  CacheCheck cache;
  RemoteCheck remote;
  std::optional<bool> terminal;
};

// Allocated once and never freed, so the hooks stay usable while static objects are destroyed at
// exit.
Hooks& TheHooks() {
  static Hooks* hooks = new Hooks();
  return *hooks;
}

template <class F>
F Swap(F Hooks::*field, F value) {
  Hooks& h = TheHooks();
  std::lock_guard lock(h.mu);
  return std::exchange(h.*field, std::move(value));
}

// Returns a copy, so the lock is released before the hook runs; a hook may then call a setter
// without deadlock.
template <class F>
F Load(F Hooks::*field) {
  Hooks& h = TheHooks();
  std::lock_guard lock(h.mu);
  return h.*field;
}

}  // namespace

DownloadFunc SetDownloadMock(DownloadFunc mock) { return Swap(&Hooks::mock, std::move(mock)); }
CacheCheck SetCheckCache(CacheCheck check) { return Swap(&Hooks::cache, std::move(check)); }
RemoteCheck SetCheckRemotePreloadExists(RemoteCheck check) {
  return Swap(&Hooks::remote, std::move(check));
}
void SetStdoutIsTerminal(std::optional<bool> terminal) {
  Hooks& h = TheHooks();
  std::lock_guard lock(h.mu);
  h.terminal = terminal;
}

namespace detail {

DownloadFunc DownloadMock() { return Load(&Hooks::mock); }

std::optional<int64_t> CheckCache(const std::string& path) {
  if (auto check = Load(&Hooks::cache)) return check(path);
  struct stat st {};
  // A missing file gives nullopt and an empty one 0.
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

bool CheckRemotePreloadExists(std::string_view version, std::string_view runtime) {
  if (auto check = Load(&Hooks::remote)) return check(version, runtime);
  return RemoteHead(version, runtime);
}

bool StdoutIsTerminal() {
  // Tests whether a value is set, so a forced false still counts.
  if (auto t = Load(&Hooks::terminal)) return *t;
  return platform::term::IsTerminal(STDOUT_FILENO);
}

bool IsPathElement(std::string_view element) {
  return !element.empty() && element != "." && element != ".." &&
         element.find('/') == std::string_view::npos &&
         element.find('\0') == std::string_view::npos;
}

}  // namespace detail
}  // namespace lindmoor::download
