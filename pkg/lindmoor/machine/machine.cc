/*
 * Init fills a single Paths object, and the accessors return references into it. Until Init has
 * run they give empty strings and containers. Loading and saving images share one directory.
 */
#include "pkg/lindmoor/machine/machine.h"

namespace lindmoor::machine {
namespace {

struct Paths {
  std::string build, images;
  std::set<std::string> guaranteed;
  std::vector<std::string> dirs;
};

// Built on the first call, so it does not depend on the order in which files initialise their
// globals.
Paths& paths() {
  static Paths p;
  return p;
}

std::string Join(std::string_view dir, std::string_view name) {
  return std::string(dir) + "/" + std::string(name);
}

}  // namespace

void Init() {
  Paths& p = paths();
  p.build = Join(kGuestStateDir, "build");
  p.images = Join(kGuestStateDir, "images");
  p.guaranteed = {"/", "", "/etc", "/var", "/tmp"};
  // The list copies p.images, so that must be set first or an empty name would be among the
  // directories.
  p.dirs = {"/etc/kubernetes/addons",
            "/etc/kubernetes/manifests",
            "/var/tmp/lindmoor",
            kGuestStateDir,
            "/var/lib/lindmoor/certs",
            p.images,
            Join(kGuestStateDir, "binaries"),
            "/tmp/gvisor",
            "/usr/share/ca-certificates",
            "/etc/ssl/certs"};
}

const std::string& BuildRoot() { return paths().build; }
const std::string& LoadRoot() { return paths().images; }
const std::string& SaveRoot() { return paths().images; }
const std::set<std::string>& Guaranteed() { return paths().guaranteed; }
const std::vector<std::string>& GuestDirs() { return paths().dirs; }

}  // namespace lindmoor::machine
