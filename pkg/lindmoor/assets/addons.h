// The process-wide add-on table, keyed by add-on name, and the image-mirror
// map. Init builds both at start-up: it reads every embedded add-on file and
// parses every template, so that a bad one ends the process before the
// program's own code runs.
//
// After Init the table is only read, except that the Docker runtime manager
// switches a GPU row on while it configures the engine; that happens on one
// task at a time, and nothing takes a lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pkg/lindmoor/assets/addon.h"
#include "platform/embed/embed.h"
#include "platform/errors/error.h"

namespace lindmoor::assets {

using AddonTable = std::unordered_map<std::string, Addon>;
using MirrorMap = std::map<std::string, std::string, std::less<>>;

// The table of every add-on, built on first use.
AddonTable& Addons();
// Full image name without tag (registry host included) to the same image
// under the mirror registry that can be reached from mainland China. Built on
// first use; a missing or malformed embedded file ends the process.
const MirrorMap& AliyunMirror();

// The storage provisioner's image reference for a provisioner version; with
// an empty version it ends in the colon.
std::string StorageProvisionerImage(std::string_view version);
// Reads and decodes "aliyun_mirror.json" from `files`; a file that is missing
// or malformed ends the process at once with "Failed to load
// aliyun_mirror.json: ERROR" or "Failed to parse aliyun_mirror.json: ERROR".
MirrorMap MustLoadMirrorMap(const platform::embed::FileSet& files);
// Decodes the mirror map's file: one JSON object whose members are texts.
platform::Result<MirrorMap> ParseMirrorMap(std::string_view json);

// Builds the table and then the mirror map.
void Init();

}  // namespace lindmoor::assets
