# CMake toolchain file for freestanding 32-bit big-endian PowerPC programs that
# run on an instruction-set simulator, linked against newlib and libgloss's
# simulator support. Any project can point CMAKE_TOOLCHAIN_FILE here; then
#
#   ppc_link_newlib(<target> <newlib-dir>|hard|soft)
#
# links <target> as sim-crt0.o, the program, newlib's libc.a and libm.a,
# libsim.a and libgcc, with _start as the entry point and the first code of
# the executable. <newlib-dir> holds those files (the suite builds them, one
# per float variant: build/newlib/hard and build/newlib/soft). A
# libgcc-soft.a there (the suite's soft variant has one) comes before the
# compiler's libgcc: its floating-point routines built with -msoft-float.
# Set PPCSIM to a simulator executable to run such programs through
# CMAKE_CROSSCOMPILING_EMULATOR (ctest, add_test).

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(PPC_TOOL_PREFIX powerpc-linux-gnu- CACHE STRING "Prefix of the PowerPC cross tools")
set(PPC_COMPILER gcc CACHE STRING "gcc (the cross GCC of PPC_TOOL_PREFIX) or clang (with --target)")
if(PPC_COMPILER STREQUAL clang)
  # clang drives the same GNU binutils and finds libgcc through the target triple.
  string(REGEX REPLACE "-$" "" ppc_triple "${PPC_TOOL_PREFIX}")
  foreach(lang C CXX ASM)
    set(CMAKE_${lang}_COMPILER_TARGET ${ppc_triple})
  endforeach()
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_ASM_COMPILER clang)
elseif(PPC_COMPILER STREQUAL gcc)
  set(CMAKE_C_COMPILER ${PPC_TOOL_PREFIX}gcc)
  set(CMAKE_CXX_COMPILER ${PPC_TOOL_PREFIX}g++)
  set(CMAKE_ASM_COMPILER ${PPC_TOOL_PREFIX}gcc)
else()
  message(FATAL_ERROR "PPC_COMPILER must be gcc or clang, not '${PPC_COMPILER}'")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/code-flags.cmake)
set(CMAKE_C_FLAGS_INIT "${PPC_CODE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PPC_CODE_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${PPC_CODE_FLAGS}")
if(PPC_COMPILER STREQUAL clang)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")  # clang links this target without PIE already
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-no-pie -static")
endif()

# The compiler checks cannot link without newlib; compiling is enough there.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Installed (`cmake --install build --prefix P`), this file sits in
# P/share/kernel-suite/ beside newlib/hard and newlib/soft, with ppcsim in
# P/bin; in the suite's own tree, newlib is in build/newlib and ppcsim in
# build/bin. Either way ppc_link_newlib(<target> hard|soft) finds newlib and
# PPCSIM defaults to that ppcsim, so a project needs CMAKE_TOOLCHAIN_FILE only.
set(PPC_TOOLCHAIN_DIR ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PPC_TOOLCHAIN_DIR}/newlib)
  set(_ppc_newlib_home ${PPC_TOOLCHAIN_DIR}/newlib)
  set(_ppc_default_sim ${PPC_TOOLCHAIN_DIR}/../../bin/ppcsim)
else()
  get_filename_component(_ppc_suite_dir ${PPC_TOOLCHAIN_DIR}/../.. ABSOLUTE)
  set(_ppc_newlib_home ${_ppc_suite_dir}/build/newlib)
  set(_ppc_default_sim ${_ppc_suite_dir}/build/bin/ppcsim)
endif()
if(NOT PPCSIM AND EXISTS ${_ppc_default_sim})
  get_filename_component(PPCSIM ${_ppc_default_sim} ABSOLUTE)
endif()
if(PPCSIM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PPCSIM})
endif()

# The linker's default script with sim-crt0.o's code placed first in .text, so
# that _start opens the code whatever sections the compiler gives main.
function(_ppc_entry_first_script out)
  set(script ${CMAKE_BINARY_DIR}/ppc-entry-first.ld)
  if(NOT EXISTS ${script})
    execute_process(COMMAND ${PPC_TOOL_PREFIX}ld --verbose
                    OUTPUT_VARIABLE verbose RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot read the default linker script of ${PPC_TOOL_PREFIX}ld")
    endif()
    string(REGEX REPLACE ".*\n=+\n(.*)\n=+\n.*" "\\1" default_script "${verbose}")
    string(REGEX REPLACE "(\n  \\.text +:\n  {\n)" "\\1    KEEP (*sim-crt0.o(.text))\n"
           patched "${default_script}")
    if(patched STREQUAL default_script)
      message(FATAL_ERROR "the default linker script has no .text statement to patch")
    endif()
    file(WRITE ${script} "${patched}\n")
  endif()
  set(${out} ${script} PARENT_SCOPE)
endfunction()

function(ppc_link_newlib target newlib_dir)
  if(newlib_dir MATCHES "^(hard|soft)$")
    set(newlib_dir ${_ppc_newlib_home}/${newlib_dir})
  endif()
  foreach(part sim-crt0.o libc.a libm.a libsim.a)
    if(NOT EXISTS ${newlib_dir}/${part} AND NOT PPC_NEWLIB_BUILT_LATER)
      message(FATAL_ERROR "ppc_link_newlib: ${newlib_dir}/${part} not found")
    endif()
  endforeach()
  set(soft_libgcc)
  if(EXISTS ${newlib_dir}/libgcc-soft.a)
    set(soft_libgcc ${newlib_dir}/libgcc-soft.a)
  endif()
  _ppc_entry_first_script(script)
  target_include_directories(${target} SYSTEM PRIVATE ${newlib_dir}/include)
  # Link options come before the objects, so sim-crt0.o leads the link.
  target_link_options(${target} PRIVATE -nostdlib -Wl,-T,${script} ${newlib_dir}/sim-crt0.o)
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group ${newlib_dir}/libm.a ${newlib_dir}/libc.a ${newlib_dir}/libsim.a ${soft_libgcc} -lgcc
    -Wl,--end-group)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
               ${newlib_dir}/sim-crt0.o ${newlib_dir}/libc.a ${newlib_dir}/libm.a ${newlib_dir}/libsim.a
               ${soft_libgcc} ${script})
endfunction()
