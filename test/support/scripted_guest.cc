#include "test/support/scripted_guest.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libcastwick/ssh/client.h"

namespace test::support {

namespace fs = std::filesystem;

namespace {

// The last argument is the command line; the arguments before it are the
// client's options, user, host and port.
constexpr char kScript[] = R"sh(#!/bin/sh
for cmd; do :; done
d=$(dirname "$0")
n=$(ls "$d/cmds" | wc -l)
printf '%s' "$cmd" > "$d/cmds/$(printf %06d "$n")"
for r in "$d"/rules/*; do
  [ -d "$r" ] || continue
  if [ -f "$r/left" ]; then
    left=$(cat "$r/left")
    [ "$left" -gt 0 ] || continue
  fi
  if printf '%s' "$cmd" | grep -qF -e "$(cat "$r/match")"; then
    [ -f "$r/left" ] && echo $((left - 1)) > "$r/left"
    cat "$r/out"
    exit "$(cat "$r/status")"
  fi
done
exit 0
)sh";

void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

ScriptedGuest::Rule& ScriptedGuest::Rule::Times(int n) {
  Write(fs::path(dir_) / "left", std::to_string(n));
  return *this;
}

ScriptedGuest::ScriptedGuest() {
  fs::create_directories(dir_ / "cmds");
  fs::create_directories(dir_ / "rules");
  Write(dir_ / "ssh", kScript);
  ::chmod((dir_ / "ssh").c_str(), 0755);
  // Tests run one guest at a time on one thread, as the header says.
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  old_path_ = path != nullptr ? path : "/usr/bin:/bin";
  ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  castwick::ssh::SetDefaultClient(std::string(castwick::ssh::kExternal));
}

ScriptedGuest::~ScriptedGuest() {
  ::setenv("PATH", old_path_.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
}

ScriptedGuest::Rule ScriptedGuest::On(const std::string& match, const std::string& out,
                                      int status) {
  fs::path r = dir_ / "rules" / fmt::format("{:06d}", rules_++);
  fs::create_directories(r);
  Write(r / "match", match);
  Write(r / "out", out);
  Write(r / "status", std::to_string(status));
  return Rule(r.string());
}

std::vector<std::string> ScriptedGuest::Commands() const {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir_ / "cmds")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out.push_back(s.str());
  }
  return out;
}

}  // namespace test::support
