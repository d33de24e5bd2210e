# Addresses whose value is ours to choose. They reach the code through one
# generated header, platform/settings.h (include "settings.h").
set(HUSHGATE_ISSUE_TRACKER "https://tracker.lindmoor.example/issues" CACHE STRING "Issue tracker base address")
set(HUSHGATE_NEW_ISSUE_PAGE "https://tracker.lindmoor.example/issues/new" CACHE STRING "New-issue page shown in the issue box")
set(HUSHGATE_DOCS_SITE "https://lindmoor.example" CACHE STRING "Documentation site, also the source of structured events")
set(HUSHGATE_EVENT_NAMESPACE "example.lindmoor" CACHE STRING "Reverse-domain prefix of structured event types")
set(HUSHGATE_RELEASE_HOST "dl.k8s.io" CACHE STRING "Host of the Kubernetes release binaries")
set(HUSHGATE_PRELOAD_HOST "storage.lindmoor.example" CACHE STRING "Host of the preloaded image archives")
# Image registries of the add-on table. Each is a public registry at its real
# address; a build may point one at a mirror.
set(HUSHGATE_REGISTRY_KUBERNETES "registry.k8s.io" CACHE STRING "Registry of the Kubernetes project's own images")
set(HUSHGATE_REGISTRY_CLOUD "gcr.io" CACHE STRING "Cloud image registry that also holds the k8s-lindmoor images")
set(HUSHGATE_REGISTRY_PUBLIC "docker.io" CACHE STRING "Default public image registry")
set(HUSHGATE_REGISTRY_OPERATORS "quay.io" CACHE STRING "Public registry of operator images")
set(HUSHGATE_REGISTRY_CODE_HOST "ghcr.io" CACHE STRING "The code host's container registry")
set(HUSHGATE_REGISTRY_GPU_VENDOR "nvcr.io" CACHE STRING "The GPU vendor's image registry")
set(HUSHGATE_REGISTRY_LOGGING "docker.elastic.co" CACHE STRING "Registry of the logging stack's vendor")
# The storage provisioner's image tag is chosen when the program is built.
set(HUSHGATE_STORAGE_PROVISIONER_VERSION "v5" CACHE STRING "Tag of the storage-provisioner image")
set(HUSHGATE_ENGINE_DOCS "https://docs.docker.com" CACHE STRING "Documentation address in the engine unit of the tool's guests")
set(HUSHGATE_ENGINE_INSTALL_URL "https://get.docker.com" CACHE STRING "The engine maker's install script, which RancherOS guests need not run")
set(HUSHGATE_RANCHEROS_RELEASES "https://releases.rancher.com/os/releases.yml" CACHE STRING "RancherOS release list (key: value lines)")
set(HUSHGATE_RANCHEROS_ISO_BASE "https://github.com/rancher/os/releases/download/" CACHE STRING "RancherOS disc images: base, then the version, then /machine-rancheros.iso")
configure_file("${PROJECT_SOURCE_DIR}/cmake/settings.h.in" "${PROJECT_BINARY_DIR}/generated/settings.h" @ONLY)
