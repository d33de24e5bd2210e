// The quoting property: whatever the bytes, a real shell given the quoted
// word (or the inside of a double-quoted string) gives the value back. NUL
// cannot be in a command line, so it is left out of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/io/io.h"
#include "platform/process/command.h"
#include "platform/process/process.h"
#include "platform/shell/quote.h"

namespace {

std::string Echo(const std::string& script) {
  auto cmd = platform::process::MakeCommand("/bin/sh", {"-c", script});
  auto out = std::make_shared<platform::io::StringWriter>();
  cmd.stdout_writer = out;
  if (!platform::process::Run(std::move(cmd))) std::abort();
  return out->Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  if (value.find('\0') != std::string::npos) return 0;
  if (Echo("printf %s " + platform::shell::Quote(value)) != value) std::abort();
  if (Echo("printf %s \"" + platform::shell::QuoteInDouble(value) + "\"") != value) std::abort();
  return 0;
}
