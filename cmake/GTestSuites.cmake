# Writes the CTest file of a GoogleTest binary whose tests are registered a suite at a time:
# one test `<suite>.*` runs every enabled test of the suite in one process, and each test of
# a suite named in ONE_BY_ONE runs on its own as `<suite>.<test>`, as gtest_discover_tests
# registers them. Run after the binary is linked:
#
#   cmake -D TEST_EXECUTABLE=<binary> -D CTEST_FILE=<file> -D WORKING_DIRECTORY=<folder>
#         -D ONE_BY_ONE=<suite>,<suite> -P GTestSuites.cmake
#
# A suite's process still says which of its tests failed; a test GoogleTest skips leaves its
# suite passed when the others pass. The tests of ONE_BY_ONE are the slow ones: a tree without
# CTest's measured costs yet starts them early (COST), rather than last, where one of them alone
# would keep the other slots idle.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# Every name below is a C++ identifier, or parameterised ones joined by "/": none holds a
# bracket, a semicolon or a space, so each is written between [==[ ]==] as it stands.
string(REPLACE "," ";" ONE_BY_ONE "${ONE_BY_ONE}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(suites "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "gtest_main")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    # "Suite." or "Prefix/Suite/0.  # TypeParam = …"
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    continue()
  endif()
  string(REGEX REPLACE "^ +([^ ]+).*$" "\\1" test "${line}")
  if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
    continue()
  endif()
  if(NOT suite MATCHES "^[A-Za-z0-9_/]+$" OR NOT test MATCHES "^[A-Za-z0-9_/]+$")
    message(FATAL_ERROR "${TEST_EXECUTABLE}: the test name ${suite}.${test} cannot be registered")
  endif()
  string(REGEX REPLACE "/[0-9]+$" "" base_suite "${suite}")
  if(base_suite IN_LIST ONE_BY_ONE OR suite IN_LIST ONE_BY_ONE)
    string(APPEND script
      "add_test([==[${suite}.${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.${test}]==])\n"
      "set_tests_properties([==[${suite}.${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] COST 50 SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
  elseif(NOT suite IN_LIST suites)
    list(APPEND suites "${suite}")
    string(APPEND script
      "add_test([==[${suite}.*]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}.*]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
  endif()
endforeach()

file(WRITE "${CTEST_FILE}" "${script}")
