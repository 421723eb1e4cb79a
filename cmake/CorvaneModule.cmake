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
# the build type's optimization, so the tests exercise the code that ships.
set(CORVANE_TEST_OPTIMIZATION "-Og" CACHE STRING
    "Optimization flag of the test binaries' own files (empty: the build type's)")

# corvane_add_tests(<binary> LABELS ... SOURCES ... [DEPS ...])
#   One GoogleTest binary; every test in it is registered with CTest under LABELS
#   (the module's folder name first), so `ctest -L <module>` runs one module.
function(corvane_add_tests binary)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${binary} ${ARG_SOURCES})
  target_link_libraries(${binary} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CORVANE_TEST_OPTIMIZATION)
    target_compile_options(${binary} PRIVATE ${CORVANE_TEST_OPTIMIZATION})
  endif()
  target_compile_definitions(${binary} PRIVATE
    CORVANE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    CORVANE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # Labels go on the folder rather than through the discovered tests' properties, which
  # cannot carry a list: every test registered from this folder gets all of them.
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  gtest_discover_tests(${binary}
    DISCOVERY_TIMEOUT 60)
endfunction()

# corvane_glob_module(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [LABELS ...])
#   A module whose sources are every src/**/*.cpp and whose tests are every tests/**/*.cpp,
#   so that several people can add files to it without touching this file. The tests form
#   one binary <name>_tests labelled LABELS (default: the module's folder name).
function(corvane_glob_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;LABELS" ${ARGN})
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
    corvane_add_tests(${name}_tests LABELS ${ARG_LABELS} SOURCES ${tests}
                      DEPS corvane::${name} ${ARG_TEST_DEPS})
  endif()
endfunction()
