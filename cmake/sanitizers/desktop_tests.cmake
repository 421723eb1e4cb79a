# The sanitizer build runs the tests of the real desktop stack (GTK, WebKit, tray, global
# shortcut) with the suppressions of this folder for what those libraries leak or trip by
# themselves. The caller's sanitizer options are kept; these are appended.
function(corvane_desktop_sanitizer_options)
  if(NOT CORVANE_SANITIZE)
    return()
  endif()
  set(folder ${PROJECT_SOURCE_DIR}/cmake/sanitizers)
  foreach(test IN LISTS ARGN)
    # Full unwinding reaches the library that made an allocation through the frames of
    # libraries built without frame pointers, so a suppression matches only that library.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0"
      "LSAN_OPTIONS=string_append::suppressions=${folder}/desktop-leaks.supp"
      "UBSAN_OPTIONS=string_append::suppressions=${folder}/desktop-ubsan.supp")
  endforeach()
endfunction()
