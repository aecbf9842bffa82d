include(GoogleTest)

# zo_add_test(NAME SOURCES ... LIBS ...): one GoogleTest executable, its cases registered with ctest.
# Tests labelled "threads" are the ones the ThreadSanitizer build runs; the target zo_thread_tests
# builds just those, so that build compiles nothing else.
function(zo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENVIRONMENT}")
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZO_THREAD_TESTS ${name})
  endif()
endfunction()
