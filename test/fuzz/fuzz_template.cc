// Templates come from embedded files and, in messages, from the tool's own
// texts and the errors they carry; the parser and the executor must still
// take any bytes without crashing and keep to their bounds. The first byte
// picks text or HTML mode, the rest is the template, executed against a small
// fixed record with one function of the caller's.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/tmpl/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  platform::tmpl::Options options;
  options.html = (data[0] & 1) != 0;
  options.funcs["pair"] = [](const std::vector<platform::tmpl::Value>& args)
      -> platform::Result<platform::tmpl::Value> {
    return platform::tmpl::Value{{"first", args.empty() ? nullptr : args[0]}, {"n", args.size()}};
  };
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto t = platform::tmpl::Template::Parse("fuzz", text, options);
  if (!t) return 0;
  static const platform::tmpl::Value record = {
      {"Name", "node-1"},
      {"Port", 8443},
      {"On", true},
      {"List", {"a", "b", "<c>"}},
      {"Map", {{"k", "v"}, {"x", {{"y", 1}}}}},
      {"Null", nullptr},
  };
  auto out = t->Execute(record);
  // The engine's promise on output, whatever the template.
  if (out && out->size() > (16u << 20)) __builtin_trap();
  return 0;
}
