# Host side of the PowerPC build: newlib in both float variants (built once,
# kept in the build tree), then the sub-build of the PowerPC programs.
# PPC_COMPILER picks the sub-build's compiler (gcc or clang).
include(ExternalProject)

set(PPC_COMPILER gcc CACHE STRING "Compiler of the PowerPC programs: gcc or clang")
set_property(CACHE PPC_COMPILER PROPERTY STRINGS gcc clang)

file(GLOB SUITE_NEWLIB_TARBALL /usr/src/newlib/newlib-*.tar.*)
list(LENGTH SUITE_NEWLIB_TARBALL tarball_count)
if(NOT tarball_count EQUAL 1)
  message(FATAL_ERROR "expected one newlib source tarball under /usr/src/newlib (Debian package newlib-source), found: ${SUITE_NEWLIB_TARBALL}")
endif()
get_filename_component(newlib_file ${SUITE_NEWLIB_TARBALL} NAME)
string(REGEX REPLACE "\\.tar\\..*$" "" SUITE_NEWLIB_NAME "${newlib_file}")

file(GLOB SUITE_GCC_TARBALL /usr/src/gcc-12/gcc-12*.tar.*)
list(LENGTH SUITE_GCC_TARBALL tarball_count)
if(NOT tarball_count EQUAL 1)
  message(FATAL_ERROR "expected one GCC source tarball under /usr/src/gcc-12 (Debian package gcc-12-source), found: ${SUITE_GCC_TARBALL}")
endif()

set(SUITE_NEWLIB_ROOT ${CMAKE_BINARY_DIR}/newlib)
if(SUITE_TOOLS_BUILD)
  set(SUITE_NEWLIB_ROOT ${SUITE_TOOLS_BUILD}/newlib)
endif()
# A deliverables-only build links against the tools build's libraries.
if(NOT SUITE_TOOLS_BUILD)
  set(newlib_outputs)
  # libgcc's floating-point routines built with -msoft-float, next to the
  # soft-float newlib (Debian's libgcc is hard-float only).
  add_custom_command(
    OUTPUT ${SUITE_NEWLIB_ROOT}/soft/libgcc-soft.a
    COMMAND ${CMAKE_SOURCE_DIR}/targets/ppc/build-libgcc-soft.sh
            ${SUITE_GCC_TARBALL} ${SUITE_NEWLIB_ROOT}/libgcc-soft-work ${SUITE_NEWLIB_ROOT}/soft/libgcc-soft.a
    DEPENDS ${CMAKE_SOURCE_DIR}/targets/ppc/build-libgcc-soft.sh ${SUITE_GCC_TARBALL}
    COMMENT "Building libgcc's soft-float routines for PowerPC"
    VERBATIM)
  list(APPEND newlib_outputs ${SUITE_NEWLIB_ROOT}/soft/libgcc-soft.a)
  foreach(variant hard soft)
    set(dir ${SUITE_NEWLIB_ROOT}/${variant})
    set(outputs ${dir}/libc.a ${dir}/libm.a ${dir}/libsim.a ${dir}/sim-crt0.o)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_SOURCE_DIR}/targets/ppc/build-newlib.sh
              ${SUITE_NEWLIB_TARBALL} ${variant} ${SUITE_NEWLIB_ROOT}/${variant}-work ${dir}
      DEPENDS ${CMAKE_SOURCE_DIR}/targets/ppc/build-newlib.sh ${SUITE_NEWLIB_TARBALL}
      COMMENT "Building newlib and libgloss for the PowerPC simulator (${variant}-float)"
      VERBATIM)
    list(APPEND newlib_outputs ${outputs})
  endforeach()
endif()
set(ppc_depends)
set(ppc_args -DPPC_COMPILER=${PPC_COMPILER} -DSUITE_NEWLIB_NAME=${SUITE_NEWLIB_NAME}
             -DSUITE_DELIVERABLES_ONLY=${SUITE_DELIVERABLES_ONLY})
if(NOT SUITE_TOOLS_BUILD)
  add_custom_target(newlib DEPENDS ${newlib_outputs})
  list(APPEND ppc_depends newlib)
endif()
if(SUITE_TOOLS_BUILD)
  list(APPEND ppc_args -DSUITE_EMBED=${SUITE_EMBED_COMMAND} -DPPCSIM=${SUITE_TOOLS_BUILD}/bin/ppcsim)
elseif(TARGET embed)
  list(APPEND ppc_depends embed)
  list(APPEND ppc_args -DSUITE_EMBED=$<TARGET_FILE:embed>)
else()
  list(APPEND ppc_args -DSUITE_EMBED=)
endif()
if(TARGET ppcsim)
  list(APPEND ppc_depends ppcsim)
  list(APPEND ppc_args -DPPCSIM=$<TARGET_FILE:ppcsim>)
endif()

# ExternalProject configures the sub-build (again whenever its arguments
# change); the build itself is the sub-build's own ninja, run on every build
# of ppc-programs: it rebuilds what changed and, when nothing did, costs one
# quick check instead of ExternalProject's chain of stamp steps.
ExternalProject_Add(ppc-programs-configure
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/targets/ppc
  BINARY_DIR ${CMAKE_BINARY_DIR}/ppc
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/targets/ppc/toolchain.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DSUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DSUITE_BIN_DIR=${SUITE_BIN_DIR}
    -DSUITE_TEST_PROGRAMS_DIR=${SUITE_TEST_PROGRAMS_DIR}
    -DSUITE_NEWLIB_ROOT=${SUITE_NEWLIB_ROOT}
    "-DSUITE_KERNEL_OPT=${SUITE_KERNEL_OPT}"
    ${ppc_args}
  BUILD_COMMAND ""
  INSTALL_COMMAND "")
add_custom_target(ppc-programs ALL
  COMMAND ${CMAKE_MAKE_PROGRAM} -C ${CMAKE_BINARY_DIR}/ppc
  USES_TERMINAL
  VERBATIM)
add_dependencies(ppc-programs ppc-programs-configure ${ppc_depends})
