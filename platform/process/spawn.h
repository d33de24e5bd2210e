// Starting one child process: the one place where this program forks.
//
// The child shares the parent's memory until it runs the program (the parent
// thread waits until then), so starting costs the same whatever the size of
// the parent. Between the two it does only system calls: it takes its three
// streams, closes every other descriptor, puts every signal back to its
// default, empties its signal mask, makes a process group of its own (unless
// asked not to) and, when
// the parent raised its descriptor limit, goes back to the limit that the
// parent was started with.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace platform::process {

struct SpawnRequest {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Become the child's 0, 1 and 2; each must be above 2.
  int in = -1;
  int out = -1;
  int err = -1;
  // A process group of its own, so that a kill reaches whatever the child
  // starts. Off only for a child that shares this process's terminal, which
  // must stay in the terminal's foreground group.
  bool own_group = true;
};

// The child's pid, or the error "fork/exec PATH: REASON" (REASON is the
// system's text for why the program could not be run).
Result<int> Spawn(const SpawnRequest& request);

// Raises this process's soft limit on open descriptors to its hard limit, as
// a server with many connections needs; children started afterwards get back
// the soft limit the process had before (programs that use select() rely on
// it). Call it at start-up, before any thread starts.
Status RaiseDescriptorLimit();

}  // namespace platform::process
