// What the files of the console layer share. Internal to the package.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/lindmoor/out/out.h"
#include "platform/term/spinner.h"

namespace lindmoor::out {

struct State {
  std::mutex mu;  // guards the sinks and the command
  std::shared_ptr<FdWriter> out_file;
  std::shared_ptr<FdWriter> err_file;
  std::optional<std::string> command;
  std::atomic<bool> json{false};
  std::atomic<bool> silent{false};
  std::atomic<bool> use_color{false};
  std::atomic<bool> issue_box_shown{false};
};

State& S();
std::shared_ptr<FdWriter> OutFile();
std::shared_ptr<FdWriter> ErrFile();
bool Silent();
platform::Result<std::string> Command();

// The console spinner, writing to the out sink when standard output is a
// terminal.
platform::term::Spinner& Spin();
void StopSpinner();

// A text after styling: whether its style spins, and whether its line
// vanishes when the spinner stops.
struct StyledText {
  std::string text;
  bool spins = false;
  bool hide = false;
};

StyledText ApplyStyle(style::Enum st, bool color, std::string_view text);
StyledText Stylized(style::Enum st, bool color, std::string_view text, const std::vector<V>& a,
                    Where where);

}  // namespace lindmoor::out
