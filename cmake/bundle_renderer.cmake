# Copies the renderer the build bundles into the bundle's assets folder as zelo_ar_space-<16 hex digits
# of its SHA-256>, removes copies of earlier builds, and writes the header that names the copy.
#   cmake -DSOURCE=<built renderer> -DASSETS=<bundle assets folder> -DHEADER=<header> -DSTAMP=<stamp> -P bundle_renderer.cmake
file(SHA256 "${SOURCE}" hash)
string(SUBSTRING "${hash}" 0 16 short_hash)
set(name "zelo_ar_space-${short_hash}")

file(MAKE_DIRECTORY "${ASSETS}")
file(GLOB stale "${ASSETS}/zelo_ar_space-*")
list(REMOVE_ITEM stale "${ASSETS}/${name}")
if(stale)
  file(REMOVE ${stale})
endif()
file(COPY_FILE "${SOURCE}" "${ASSETS}/${name}" ONLY_IF_DIFFERENT)

# Written only when the name changes, so the hub recompiles only then.
file(CONFIGURE OUTPUT "${HEADER}" CONTENT [[
#pragma once

// Written by the build (cmake/bundle_renderer.cmake): the file of the renderer the bundle ships, in
// the bundle's assets folder.
#define ZO_ZELO_AR_SPACE_ASSET "/assets/@name@"
]] @ONLY)
file(TOUCH "${STAMP}")
