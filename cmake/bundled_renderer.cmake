# zo_bundle_renderer(<target>): the renderer the bundle ships and the hub launches. The build copies it
# into the bundle under a name that carries its digest (bundle_renderer.cmake) and compiles that name
# into the hub; the target zelo_ar_space_bundle stands for both steps.
function(zo_bundle_renderer renderer)
  set(assets ${PROJECT_BINARY_DIR}/ZeloOrbyx.app/Contents/Resources/assets)
  set(header ${PROJECT_BINARY_DIR}/generated/zelo_ar_space_asset.hpp)
  set(stamp ${PROJECT_BINARY_DIR}/generated/bundled_renderer.stamp)
  add_custom_command(
    OUTPUT ${header} ${stamp}
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE=$<TARGET_FILE:${renderer}>
      -DASSETS=${assets}
      -DHEADER=${header}
      -DSTAMP=${stamp}
      -P ${PROJECT_SOURCE_DIR}/cmake/bundle_renderer.cmake
    DEPENDS ${renderer} ${PROJECT_SOURCE_DIR}/cmake/bundle_renderer.cmake
    COMMENT "Copying the renderer ${renderer} into the bundle"
    VERBATIM)
  # Targets that include <zelo_ar_space_asset.hpp> depend on this one.
  add_custom_target(zelo_ar_space_bundle ALL DEPENDS ${header} ${stamp})
  set_property(GLOBAL PROPERTY ZO_BUNDLED_RENDERER ${renderer})
endfunction()

# zo_check_renderer_links(<target>...): the renderer is a program of its own, made of libs/ and the
# system's libraries; a link to anything built from src/ (the hub) stops the configuration.
function(zo_check_renderer_links)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST seen OR NOT TARGET ${target})
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${folder}" NORMALIZE in_tree)
    cmake_path(IS_PREFIX ZO_HUB_SOURCES "${folder}" NORMALIZE in_hub)
    if(in_tree AND in_hub)
      message(FATAL_ERROR "The renderer links ${target} (${folder}), which is the hub's: the renderer may use libs/ only")
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${target} ${property})
      if(links)
        foreach(link IN LISTS links)
          # Generator expressions such as $<LINK_ONLY:x> name a target inside.
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
          if(NOT link MATCHES "^\\$<|^-")
            list(APPEND pending ${link})
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
endfunction()
