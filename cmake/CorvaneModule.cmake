# corvane_add_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A static library corvane_<name> (alias corvane::<name>) with include/ as its public
#   header root. DEPS are linked publicly, PRIVATE_DEPS privately.
function(corvane_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(corvane_${name} STATIC ${ARG_SOURCES})
  add_library(corvane::${name} ALIAS corvane_${name})
  target_include_directories(corvane_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(corvane_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# corvane_add_cxx17_island(<name> SOURCES ... [DEPS ...])
#   A static library compiled as C++17, for the few files that include headers which
#   GCC rejects in C++20 and later (the wabt interpreter). Its own headers must expose
#   none of those types, so the rest of the tree stays C++23.
function(corvane_add_cxx17_island name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(corvane_${name} STATIC ${ARG_SOURCES})
  add_library(corvane::${name} ALIAS corvane_${name})
  set_target_properties(corvane_${name} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
  target_include_directories(corvane_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(corvane_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# The test binaries' own files are optimized for debugging rather than speed: their code is
# checks and fixtures, and -O2 nearly doubles their compile time. The libraries they link keep
# the build type's optimization, so the tests exercise the code that ships (CI builds them at
# -Og: scripts/test's CORVANE_OPTIMIZATION).
set(CORVANE_TEST_OPTIMIZATION "-Og" CACHE STRING
    "Optimization flag of the test binaries' own files (empty: the build type's)")

# corvane_add_tests(<binary> LABELS ... SOURCES ... [DEPS ...] [BY_SUITE [ONE_BY_ONE <suite>...]])
#   One GoogleTest binary; every test in it is registered with CTest under LABELS
#   (the module's folder name first), so `ctest -L <module>` runs one module. With BY_SUITE
#   a CTest test runs a whole suite in one process (`<suite>.*`), but for the suites named
#   in ONE_BY_ONE: for a binary whose every start costs more than most of its tests (one that
#   loads the desktop's libraries), where a suite of slow tests would make one long test.
function(corvane_add_tests binary)
  cmake_parse_arguments(ARG "BY_SUITE" "" "SOURCES;DEPS;LABELS;ONE_BY_ONE" ${ARGN})
  add_executable(${binary} ${ARG_SOURCES})
  target_link_libraries(${binary} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A test file's own code is small beside the headers it parses (GoogleTest, GoogleMock, the
  # fixtures, the module's headers): test binaries compile in batches twice as large.
  if(CORVANE_TEST_UNITY_BATCH_SIZE AND NOT CMAKE_UNITY_BUILD_BATCH_SIZE EQUAL 0)
    set_target_properties(${binary} PROPERTIES UNITY_BUILD_BATCH_SIZE ${CORVANE_TEST_UNITY_BATCH_SIZE})
  endif()
  if(CORVANE_TEST_OPTIMIZATION)
    target_compile_options(${binary} PRIVATE ${CORVANE_TEST_OPTIMIZATION})
  endif()
  target_compile_definitions(${binary} PRIVATE
    CORVANE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    CORVANE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # Labels go on the folder rather than through the discovered tests' properties, which
  # cannot carry a list: every test registered from this folder gets all of them.
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  if(NOT ARG_BY_SUITE)
    gtest_discover_tests(${binary}
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  # Listed after every link, as gtest_discover_tests does; CTest reads the list through an
  # include that stands in a failing test while the binary is not built.
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${binary}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${binary}_include.cmake)
  list(JOIN ARG_ONE_BY_ONE "," one_by_one)
  add_custom_command(TARGET ${binary} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${binary}>
            -D CTEST_FILE=${ctest_file} -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
            -D ONE_BY_ONE=${one_by_one} -P ${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test([==[${binary}_NOT_BUILT]==] [==[${binary}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# corvane_glob_module(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [LABELS ...]
#                     [TESTS_BY_SUITE [TESTS_ONE_BY_ONE <suite>...]])
#   A module whose sources are every src/**/*.cpp and whose tests are every tests/**/*.cpp,
#   so that several people can add files to it without touching this file. The tests form
#   one binary <name>_tests labelled LABELS (default: the module's folder name), registered
#   as corvane_add_tests' BY_SUITE and ONE_BY_ONE say.
function(corvane_glob_module name)
  cmake_parse_arguments(ARG "TESTS_BY_SUITE" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;LABELS;TESTS_ONE_BY_ONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_placeholder.cpp)
    file(WRITE ${placeholder} "// The module has no sources yet.\n")
    set(sources ${placeholder})
  endif()
  corvane_add_module(${name} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    if(NOT ARG_LABELS)
      get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
      set(ARG_LABELS ${folder})
    endif()
    set(by_suite "")
    if(ARG_TESTS_BY_SUITE)
      set(by_suite BY_SUITE ONE_BY_ONE ${ARG_TESTS_ONE_BY_ONE})
    endif()
    corvane_add_tests(${name}_tests LABELS ${ARG_LABELS} SOURCES ${tests}
                      DEPS corvane::${name} ${ARG_TEST_DEPS} ${by_suite})
  endif()
endfunction()

# corvane_check_module_order(<module folders, lowest first>)
#   Fails the configuration when a module's library or test binary links a module listed after
#   it, so the module graph has no circle and no arrow back up. A sub-target of a module
#   (corvane::platform_testing, corvane::persistence_testing, ...) counts as that module.
function(corvane_check_module_order)
  set(names "")
  foreach(module IN LISTS ARGN)
    get_filename_component(folder ${module} NAME)
    string(REPLACE "-" "_" name ${folder})
    list(APPEND names ${name})
  endforeach()
  list(LENGTH names count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET names ${index} name)
    foreach(target corvane_${name} ${name}_tests)
      if(NOT TARGET ${target})
        continue()
      endif()
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT links)
        continue()
      endif()
      foreach(link IN LISTS links)
        if(NOT link MATCHES "^corvane::(.+)$")
          continue()
        endif()
        set(linked ${CMAKE_MATCH_1})
        # The module whose name is the longest prefix of the linked target's name.
        set(found -1)
        set(found_length 0)
        foreach(other RANGE ${last})
          list(GET names ${other} other_name)
          string(LENGTH ${other_name} length)
          if((linked STREQUAL other_name OR linked MATCHES "^${other_name}_") AND
             length GREATER found_length)
            set(found ${other})
            set(found_length ${length})
          endif()
        endforeach()
        if(found GREATER index)
          message(FATAL_ERROR "${target} links corvane::${linked}, a module listed after it "
                              "in CORVANE_MODULES")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
