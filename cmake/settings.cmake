# Addresses whose value is ours to choose. They reach the code through one
# generated header, platform/settings.h (include "settings.h").
set(HUSHGATE_ISSUE_TRACKER "https://tracker.lindmoor.example/issues" CACHE STRING "Issue tracker base address")
set(HUSHGATE_NEW_ISSUE_PAGE "https://tracker.lindmoor.example/issues/new" CACHE STRING "New-issue page shown in the issue box")
set(HUSHGATE_DOCS_SITE "https://lindmoor.example" CACHE STRING "Documentation site, also the source of structured events")
set(HUSHGATE_EVENT_NAMESPACE "example.lindmoor" CACHE STRING "Reverse-domain prefix of structured event types")
set(HUSHGATE_RELEASE_HOST "dl.k8s.io" CACHE STRING "Host of the Kubernetes release binaries")
set(HUSHGATE_PRELOAD_HOST "storage.lindmoor.example" CACHE STRING "Host of the preloaded image archives")
set(HUSHGATE_ENGINE_DOCS "https://docs.docker.com" CACHE STRING "Documentation address in the engine unit of the tool's guests")
set(HUSHGATE_ENGINE_INSTALL_URL "https://get.docker.com" CACHE STRING "The engine maker's install script, which RancherOS guests need not run")
set(HUSHGATE_RANCHEROS_RELEASES "https://releases.rancher.com/os/releases.yml" CACHE STRING "RancherOS release list (key: value lines)")
set(HUSHGATE_RANCHEROS_ISO_BASE "https://github.com/rancher/os/releases/download/" CACHE STRING "RancherOS disc images: base, then the version, then /machine-rancheros.iso")
configure_file("${PROJECT_SOURCE_DIR}/cmake/settings.h.in" "${PROJECT_BINARY_DIR}/generated/settings.h" @ONLY)
