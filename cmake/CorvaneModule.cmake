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

# corvane_add_tests(<binary> LABELS ... SOURCES ... [DEPS ...])
#   One GoogleTest binary; every test in it is registered with CTest under LABELS
#   (the module's folder name first), so `ctest -L <module>` runs one module.
function(corvane_add_tests binary)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${binary} ${ARG_SOURCES})
  target_link_libraries(${binary} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${binary} PRIVATE
    CORVANE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    CORVANE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${binary}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
