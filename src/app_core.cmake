# The hub's UI core, included by src/CMakeLists.txt: the routes, the hooks (shared service handles,
# settings entries, the hub's toasts) and the component kit.

add_library(zo_app_core
  ${CMAKE_CURRENT_LIST_DIR}/router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hooks/toasts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hooks/use_persisted.cpp
)
target_include_directories(zo_app_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zo_app_core PUBLIC zo_ui zo_models zo_storage common_zox zo_runtime zo_base)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/components ${CMAKE_CURRENT_BINARY_DIR}/components)

zo_add_test(zo_app_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/models/app_update_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/example_app_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/persisted_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/router_test.cpp
  LIBS zo_app_core zo_components
  LABELS threads
)
