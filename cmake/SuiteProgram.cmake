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
# the sub-build, build/ppc/programs/) so tests can inspect the kernel objects;
# next to it, <name>.build.json says how it was built (compiler, flags, input,
# C library), and <name>.commands/ holds the exact command line of each
# compile and of the link (one argument a line), recorded as they run.
#
# SUITE_DELIVERABLES_ONLY leaves out the test-only programs and variants.

set(SUITE_KERNEL_OPT -O2 CACHE STRING
    "Optimisation flags of the kernel programs, e.g. -O3 or \"-O2 -funroll-loops\"")
separate_arguments(suite_kernel_opt UNIX_COMMAND "${SUITE_KERNEL_OPT}")

# Kernel code is freestanding: nothing from the C library, and the compiler
# must not put library calls back in (byte loops as memcpy/memset) nor fold
# kernel functions into their callers, so each stays a function of its own.
# GCC needs flags of its own for that; clang's -ffreestanding already keeps
# its loop idioms from becoming library calls.
set(SUITE_KERNEL_FLAGS
  ${suite_kernel_opt} -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-inline
  $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns$<SEMICOLON>-fno-ipa-cp$<SEMICOLON>-fno-ipa-sra>
  -Wall -Wextra -Wno-unused-label
  # Debug information and __FILE__ name the sources relative to the trees, so
  # builds in different folders give the same bytes even with -g.
  -ffile-prefix-map=${SUITE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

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
  if(SUITE_DELIVERABLES_ONLY)
    return()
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
    if(PPC_TEST_ONLY AND SUITE_DELIVERABLES_ONLY)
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
  if(COMMAND suite_uninstrumented)
    suite_uninstrumented(${name}-objects)
  endif()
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
  _suite_describe_program(${name} "${INPUT}" "${TYPE}" "${arr_size}")
endfunction()

# Records how <name> is built: the launcher writes each compile and link
# command line into programs/<name>.commands/, and programs/<name>.build.json
# names the compiler, the optimisation flags, the input and the C library.
function(_suite_describe_program name input type arr_size)
  set(commands_dir ${CMAKE_BINARY_DIR}/programs/${name}.commands)
  set(launcher ${SUITE_SOURCE_DIR}/cmake/record-command.sh ${commands_dir})
  set_target_properties(${name}-objects PROPERTIES C_COMPILER_LAUNCHER "${launcher}" CXX_COMPILER_LAUNCHER "${launcher}")
  set_target_properties(${name} PROPERTIES C_LINKER_LAUNCHER "${launcher}" CXX_LINKER_LAUNCHER "${launcher}")
  if(SUITE_TARGET STREQUAL ppc)
    set(variant ${PPC_NEWLIB})
    if(NOT variant)
      set(variant hard)
    endif()
    set(libc "${SUITE_NEWLIB_NAME} (${variant}-float), libgloss sim-crt0.o and libsim.a")
  else()
    set(libc "glibc")
  endif()
  set(json "{}")
  string(JSON json SET "${json}" program "\"${name}\"")
  string(JSON json SET "${json}" target "\"${SUITE_TARGET}\"")
  string(JSON json SET "${json}" compiler "{}")
  string(JSON json SET "${json}" compiler id "\"${CMAKE_CXX_COMPILER_ID}\"")
  string(JSON json SET "${json}" compiler version "\"${CMAKE_CXX_COMPILER_VERSION}\"")
  string(JSON json SET "${json}" compiler path "\"${CMAKE_CXX_COMPILER}\"")
  string(JSON json SET "${json}" opt_flags "\"${SUITE_KERNEL_OPT}\"")
  string(JSON json SET "${json}" libc "\"${libc}\"")
  if(input)
    string(JSON json SET "${json}" input "{}")
    string(JSON json SET "${json}" input path "\"${input}\"")
    string(JSON json SET "${json}" input type "\"${type}\"")
    string(JSON json SET "${json}" input arr_size ${arr_size})
  endif()
  string(JSON json SET "${json}" commands_dir "\"${commands_dir}\"")
  string(JSON json SET "${json}" objects "[]")
  # The object paths are known only at generation time.
  string(REPLACE "\"objects\" : []" "\"objects\" : [ \"$<JOIN:$<TARGET_OBJECTS:${name}-objects>,\"$<COMMA> \">\" ]"
         json "${json}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs/${name}.build.json CONTENT "${json}\n")
endfunction()
