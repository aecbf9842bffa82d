include(GoogleTest)

# zo_add_test(NAME SOURCES ... LIBS ...): one GoogleTest executable, its cases registered with ctest.
# Tests labelled "threads" are the ones the ThreadSanitizer build runs.
function(zo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
