# Helpers shared by the unit tests: header-only, so each test folder (and
# anything else that drives the engine with generated input) includes this
# file and gets the one target.
if(NOT TARGET tvx_test_support)
  add_library(tvx_test_support INTERFACE)
  target_include_directories(tvx_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# One GoogleTest executable of unit tests, each test registered on its own,
# linked with the program's libraries it tests (LINKS) and nothing above
# them, so that a call upwards fails to link here too.
function(tvx_add_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tvx_test_support ${arg_LINKS} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
