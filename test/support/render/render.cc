// hushgate-render: fills the built-in deployment templates for tests and the
// demonstration scripts, which stand in for the tool that would deploy them.
//
//   hushgate-render FILE JSON        write the filled file to standard output
//   hushgate-render --shim SVC UNIT ROOT
//                                    write the OpenRC init script and restart
//                                    wrapper for SVC below the folder ROOT
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "deploy/addons/file_sets.h"
#include "pkg/lindmoor/assets/bin_asset.h"
#include "pkg/lindmoor/command/runner.h"
#include "pkg/lindmoor/sysinit/openrc.h"
#include "pkg/lindmoor/sysinit/sysinit.h"

namespace {

int Fail(const std::string& why) {
  (void)std::fprintf(stderr, "hushgate-render: %s\n", why.c_str());
  return 1;
}

// A short write fails the run, so that a caller never takes a cut file for
// the whole one.
int WriteOut(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    return Fail("writing standard output");
  }
  return 0;
}

int RenderFile(const std::string& name, const std::string& json) {
  auto data = platform::tmpl::Value::parse(json, nullptr, false);
  if (data.is_discarded()) return Fail("the values are not JSON");
  auto asset =
      lindmoor::assets::NewBinAsset(deploy::addons::HushgateAssets(), name, "/", "x", "0640");
  if (!asset.ok()) return Fail(asset.error->Text());
  if (asset.value.Template() == nullptr) {
    auto bytes = deploy::addons::HushgateAssets().ReadFile(name);
    if (!bytes) return Fail(bytes.error().Text());
    return WriteOut(*bytes);
  }
  auto text = asset.value.Template()->Execute(data);
  if (!text) return Fail(text.error().Text());
  return WriteOut(*text);
}

// The shim's files are made here and written below ROOT by this program: the
// service manager is never asked to run a command, and would be refused.
class NoCommands : public lindmoor::command::CmdRunner {
 public:
  platform::Outcome<lindmoor::command::RunResult> RunCmd(platform::process::Command) override {
    return {lindmoor::command::RunResult{}, platform::Error("hushgate-render runs no commands")};
  }
};

int WriteShim(const std::string& svc, const std::string& unit, const std::string& root) {
  lindmoor::sysinit::Init();
  NoCommands none;
  lindmoor::sysinit::OpenRC openrc(none);
  auto files = openrc.GenerateInitShim(svc, "", unit);
  if (!files) return Fail(files.error().Text());
  for (auto& f : *files) {
    std::filesystem::path path = std::filesystem::path(root) / f->GetTargetPath().substr(1);
    std::filesystem::create_directories(path.parent_path());
    std::string bytes(static_cast<size_t>(f->GetLength()), '\0');
    auto n = f->Read(std::span<char>(bytes.data(), bytes.size()));
    if (!n || *n != bytes.size()) return Fail("reading " + f->GetTargetPath());
    std::ofstream(path, std::ios::binary) << bytes;
    std::filesystem::permissions(
        path, std::filesystem::perms(std::stoi(f->GetPermissions(), nullptr, 8)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The file system calls throw: their failures end the run like the others.
  try {
    if (argc == 3) return RenderFile(argv[1], argv[2]);
    if (argc == 5 && std::string(argv[1]) == "--shim") return WriteShim(argv[2], argv[3], argv[4]);
    return Fail("usage: hushgate-render FILE JSON | --shim SERVICE UNIT ROOT");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
