# One folder is one package: one library target named after its path
# (platform/errors -> platform_errors) that lists what it links. The root is
# every target's include folder, so scripts/check-includes reads these lists
# to hold each include to what its package links. Its tests, the
# *_test.cc files beside the sources, become one test program per package.
# THREADED marks a package whose tests also run under the thread sanitizer
# (label "threads"; the others are "unit").
function(hg_package)
  cmake_parse_arguments(PKG "THREADED" "" "SOURCES;DEPS;TEST_DEPS;TESTS" ${ARGN})
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" name "${rel}")
  string(REPLACE "-" "_" name "${name}")
  add_library(${name} STATIC ${PKG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${PKG_DEPS})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  if(HUSHGATE_TESTS AND PKG_TESTS)
    add_executable(${name}_test ${PKG_TESTS})
    target_link_libraries(${name}_test PRIVATE ${name} ${PKG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # One label a test: the discovered tests' properties do not carry lists.
    set(label unit)
    if(PKG_THREADED)
      set(label threads)
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 30
                         PROPERTIES LABELS ${label} ENVIRONMENT "HUSHGATE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
