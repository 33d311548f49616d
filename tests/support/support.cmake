# Helpers shared by the unit tests: header-only, so each test folder (and
# anything else that drives the engine with generated input) includes this
# file and gets the one target.
if(NOT TARGET tvx_test_support)
  add_library(tvx_test_support INTERFACE)
  target_include_directories(tvx_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(tvx_test_support INTERFACE tvx_program)
endif()

# One GoogleTest executable of unit tests, each test registered on its own.
function(tvx_add_unit_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tvx_test_support GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
