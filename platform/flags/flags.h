// The program's command line: named options with a default and a usage text,
// written with one or two dashes and their value after "=" or as the next
// argument. Parsing stops at the first argument that is not an option or after
// a lone "--"; what remains is left to the caller.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace platform::flags {

enum class ParseOutcome {
  kOk,
  kHelp,   // -h or -help was given: the usage text was written
  kError,  // the error and the usage text were written
};

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // The option's value lives in *target, which holds the default until Parse
  // sees the option. `positive` refuses zero and negative durations.
  void String(std::string name, std::string* target, std::string usage);
  void Duration(std::string name, std::chrono::nanoseconds* target, std::string usage,
                bool positive = false);

  // Parses the arguments after the program's name. Errors and the usage text
  // go to `err` (standard error in the program).
  ParseOutcome Parse(const std::vector<std::string>& args, std::string& err);

  // The usage text: each option with its kind, usage text and default.
  std::string Usage() const;
  // The arguments after the options.
  const std::vector<std::string>& Rest() const { return rest_; }

 private:
  enum class Kind { kString, kDuration };
  struct Option {
    Kind kind;
    void* target;
    std::string usage;
    std::string default_text;
    bool positive;
  };
  Status Set(const std::string& name, const Option& opt, const std::string& value);

  std::string program_;
  std::map<std::string, Option> options_;  // in name order, as the usage text lists them
  std::vector<std::string> rest_;
};

}  // namespace platform::flags
