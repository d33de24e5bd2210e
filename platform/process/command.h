// A command to run as a child process: the program, its arguments and what it
// gets to read and write. Running it is process.h.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace platform::process {

struct Command {
  // The program as resolved when the command was made: an absolute or
  // relative path. Empty when the look-up failed (see lookup_error).
  std::string path;
  // The argument list; the first element is the program's name as written.
  std::vector<std::string> args;
  // Absent: the child inherits this process's environment. Present: exactly
  // these NAME=value entries.
  std::optional<std::vector<std::string>> env;
  // Absent: the child reads nothing (its standard input is /dev/null).
  std::shared_ptr<io::Reader> stdin_reader;
  // Absent: the output is dropped.
  std::shared_ptr<io::Writer> stdout_writer;
  std::shared_ptr<io::Writer> stderr_writer;
  // When set, the child (and its process group) is killed this long after
  // its start, and the run fails as ended by a signal. Zero or less: the
  // deadline has passed already, and the run fails so without starting it.
  std::optional<std::chrono::nanoseconds> timeout;
  // Why the program could not be found; running the command fails with it.
  std::optional<Error> lookup_error;
};

// Makes a command for `name` and its arguments. A name without a slash is
// looked up on this process's search path now; one with a slash is used as
// it is.
Command MakeCommand(std::string name, std::vector<std::string> args = {});

// How a run ended, the detail of a run's error.
struct ExitInfo {
  // The exit status (0 to 255), or -1 when a signal ended the process.
  int code = 0;
  int signal = 0;
};

}  // namespace platform::process
