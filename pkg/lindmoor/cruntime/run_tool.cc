/*
 * Joins a tool's fixed words and an operation's arguments into one command and puts the
 * operation's phrase in front of a failure; editConfig is the same call with `sh -c` as the tool.
 */
#include "pkg/lindmoor/cruntime/run_tool.h"

#include <array>

#include "platform/process/command.h"

namespace lindmoor::cruntime {

platform::Result<command::RunResult> runTool(CommandRunner& r,
                                             std::span<const std::string_view> tool,
                                             std::vector<std::string> args,
                                             std::string_view phrase) {
  // `tool` must hold at least one word: the first becomes the program and the others lead its
  // arguments.
  std::vector<std::string> rest(tool.begin() + 1, tool.end());
  rest.insert(rest.end(), std::make_move_iterator(args.begin()),
              std::make_move_iterator(args.end()));
  return platform::Wrap(
      r.RunCmd(platform::process::MakeCommand(std::string(tool.front()), std::move(rest)))
          .ToResult(),
      phrase);
}

platform::Status editConfig(CommandRunner& r, const std::string& script, std::string_view phrase) {
  static constexpr std::array<std::string_view, 1> kShell = {"sh"};
  // The script stays a single argument, and its output is dropped on success.
  TRY(runTool(r, kShell, {"-c", script}, phrase));
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
