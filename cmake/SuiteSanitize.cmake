# SUITE_SANITIZE (the "sanitize" preset) builds every host tool and test with
# AddressSanitizer and UndefinedBehaviorSanitizer; any report ends the
# process with an error. The deliverables (examples/, the PowerPC sub-build)
# are built as always: they are what the suite measures, and some are static.
option(SUITE_SANITIZE "Build host tools and tests with -fsanitize=address,undefined" OFF)
set(SUITE_SANITIZE_FLAGS)
if(SUITE_SANITIZE)
  # GCC's -Wmaybe-uninitialized gives false warnings under ASan (in
  # libstdc++'s own <regex>, for one), so it is off in this build only.
  set(SUITE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
      -Wno-maybe-uninitialized)
endif()

# add_subdirectory with the sanitizer flags on for that directory only.
macro(suite_add_instrumented_subdirectory dir)
  get_directory_property(_suite_compile_options COMPILE_OPTIONS)
  get_directory_property(_suite_link_options LINK_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_suite_compile_options};${SUITE_SANITIZE_FLAGS}"
                                      LINK_OPTIONS "${_suite_link_options};${SUITE_SANITIZE_FLAGS}")
  add_subdirectory(${dir})
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_suite_compile_options}"
                                      LINK_OPTIONS "${_suite_link_options}")
endmacro()

# Takes the sanitizer flags off targets that are programs the suite runs
# and measures rather than host tools: the deliverables, test and bench
# programs, the readers' probe programs (several are static, which ASan
# cannot be).
function(suite_uninstrumented)
  if(NOT SUITE_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(options ${target} ${property})
      if(options)
        list(REMOVE_ITEM options ${SUITE_SANITIZE_FLAGS})
        set_property(TARGET ${target} PROPERTY ${property} "${options}")
      endif()
    endforeach()
  endforeach()
endfunction()
