// Running commands as child processes.
//
// A child inherits no descriptor but its three streams, and starts with
// default signal handling and an empty signal mask. Its two output streams are
// drained together, so large output on both cannot deadlock. A command killed
// at its deadline returns even when a grandchild still holds its pipes. Every
// child is reaped: no zombies.
//
// Error texts are the system's own, in lower case: "exit status 1",
// "signal: killed", `exec: "x": executable file not found in $PATH`. The
// error of a process that ran and failed carries an ExitInfo detail.
#pragma once

#include <memory>

#include "platform/errors/error.h"
#include "platform/process/command.h"

namespace platform::process {

class Child {
 public:
  // Kills nothing: a child that was never waited for is reaped here.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;

  // Waits for the child and for all of its output; copies output to the
  // command's writers as it comes.
  Status Wait();
  int Pid() const;

 private:
  friend Result<Child> Start(Command cmd);
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts the command. Its output is copied to the command's writers from the
// start on, on a thread of the child's own, until Wait has collected it.
Result<Child> Start(Command cmd);

// Start and Wait.
Status Run(Command cmd);

}  // namespace platform::process
