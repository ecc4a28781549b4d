# Declaring a kernel program once for both targets.
#
#   suite_add_program(<kernel> SOURCES <files...>
#                     [INPUT <file> TYPE u8|i16 COUNT <n>]
#                     [X86_64_LINK static|dynamic] [PPC_NEWLIB hard|soft]
#                     [NO_PPC] [PPC_TEST_ONLY])
#   suite_add_program_variant(<kernel> <suffix> ARR_SIZE <m>)
#
# In the host build this makes <kernel>-x86-64, in the PowerPC sub-build
# <kernel>-ppc, both in build/bin/. NO_PPC leaves the PowerPC program out;
# PPC_TEST_ONLY builds it into build/test-programs/ instead. A variant is a
# test-only copy, <kernel>-<suffix>-<target> in build/test-programs/, whose
# ARR_SIZE is <m> instead of the element count.
#
# Each program's object list is written to build/programs/<name>.objects (for
# the sub-build, build/ppc/programs/) so tests can inspect the kernel objects.

set(SUITE_KERNEL_OPT -O2 CACHE STRING "Optimisation level of the kernel programs")

# Kernel code is freestanding: nothing from the C library, and the compiler
# must not put library calls back in (byte loops as memcpy/memset) nor fold
# kernel functions into their callers, so each stays a function of its own.
set(SUITE_KERNEL_FLAGS
  ${SUITE_KERNEL_OPT} -ffreestanding -fno-builtin -fno-exceptions -fno-rtti
  -fno-tree-loop-distribute-patterns -fno-inline -fno-ipa-cp -fno-ipa-sra
  -Wall -Wextra -Wno-unused-label)

set(_suite_program_fields SOURCES INPUT TYPE COUNT X86_64_LINK PPC_NEWLIB NO_PPC PPC_TEST_ONLY)

function(suite_add_program kernel)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PPC;PPC_TEST_ONLY"
                        "INPUT;TYPE;COUNT;X86_64_LINK;PPC_NEWLIB" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "suite_add_program(${kernel}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(sources)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(absolute ${source} ABSOLUTE)
    list(APPEND sources ${absolute})
  endforeach()
  set(arg_SOURCES ${sources})
  foreach(field IN LISTS _suite_program_fields)
    set_property(GLOBAL PROPERTY SUITE_PROGRAM_${kernel}_${field} "${arg_${field}}")
  endforeach()
  _suite_build_program(${kernel} "" "${arg_COUNT}" ${SUITE_BIN_DIR})
endfunction()

function(suite_add_program_variant kernel suffix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "ARR_SIZE" "")
  if(NOT DEFINED arg_ARR_SIZE)
    message(FATAL_ERROR "suite_add_program_variant(${kernel} ${suffix}) needs ARR_SIZE")
  endif()
  _suite_build_program(${kernel} ${suffix} ${arg_ARR_SIZE} ${SUITE_TEST_PROGRAMS_DIR})
endfunction()

function(_suite_build_program kernel suffix arr_size out_dir)
  foreach(field IN LISTS _suite_program_fields)
    get_property(${field} GLOBAL PROPERTY SUITE_PROGRAM_${kernel}_${field})
  endforeach()
  if(NOT SOURCES)
    message(FATAL_ERROR "no program ${kernel} was declared with suite_add_program")
  endif()
  if(SUITE_TARGET STREQUAL ppc)
    if(NO_PPC AND NOT PPC_TEST_ONLY)
      return()
    endif()
    if(PPC_TEST_ONLY)
      set(out_dir ${SUITE_TEST_PROGRAMS_DIR})
    endif()
  endif()
  if(suffix)
    set(name ${kernel}-${suffix}-${SUITE_TARGET})
  else()
    set(name ${kernel}-${SUITE_TARGET})
  endif()

  set(generated)
  set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}-generated)
  if(INPUT)
    if(NOT EXISTS ${INPUT})
      message(WARNING "${name} is left out: its input ${INPUT} does not exist")
      return()
    endif()
    if(NOT SUITE_EMBED_COMMAND)
      message(WARNING "${name} is left out: there is no embed tool to turn ${INPUT} into in_Data")
      return()
    endif()
    set(generated ${generated_dir}/in_Data_IR.inc)
    add_custom_command(
      OUTPUT ${generated}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${generated_dir}
      COMMAND ${SUITE_EMBED_COMMAND} --type ${TYPE} --count ${COUNT} --arr-size ${arr_size}
              ${INPUT} ${generated}
      DEPENDS ${INPUT} ${SUITE_EMBED_DEPENDS}
      COMMENT "Embedding ${INPUT} for ${name}"
      VERBATIM)
  endif()

  add_library(${name}-objects OBJECT ${SOURCES} ${generated})
  target_compile_options(${name}-objects PRIVATE ${SUITE_KERNEL_FLAGS})
  target_include_directories(${name}-objects PRIVATE ${generated_dir})
  add_executable(${name} $<TARGET_OBJECTS:${name}-objects>)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${out_dir})
  # The compile options also reach the link (flags such as -msoft-float).
  set(test_only)
  if(suffix OR (SUITE_TARGET STREQUAL ppc AND PPC_TEST_ONLY))
    set(test_only TEST_ONLY)
  endif()
  if(SUITE_TARGET STREQUAL ppc)
    suite_target_link(${name} NEWLIB "${PPC_NEWLIB}" ${test_only})
    # The variant flags (-msoft-float, sections) must reach the objects too.
    get_target_property(extra ${name} COMPILE_OPTIONS)
    if(extra)
      target_compile_options(${name}-objects PRIVATE ${extra})
    endif()
  else()
    suite_target_link(${name} LINK "${X86_64_LINK}" ${test_only})
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs/${name}.objects
       CONTENT "$<JOIN:$<TARGET_OBJECTS:${name}-objects>,\n>\n")
endfunction()
