# Guest programs of the system-call tests, built by the PowerPC sub-build
# into build/test-programs/syscalls/ and linked like any newlib program.
set(syscall_programs_dir ${SUITE_TEST_PROGRAMS_DIR}/syscalls)
foreach(program stdio_heap:hard files:hard clock:hard soft_float:soft trampoline:hard)
  string(REPLACE ":" ";" program ${program})
  list(GET program 0 name)
  list(GET program 1 variant)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.c)
  target_compile_options(${name} PRIVATE -O2 -Wall -Wextra)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${syscall_programs_dir})
  suite_target_link(${name} NEWLIB ${variant})
endforeach()
target_link_options(trampoline PRIVATE -Wl,--no-warn-execstack)  # asked for
# The floating-point cases once more on the hard-float newlib and the FPU.
add_executable(hard_float ${CMAKE_CURRENT_LIST_DIR}/soft_float.c)
target_compile_options(hard_float PRIVATE -O2 -Wall -Wextra)
set_target_properties(hard_float PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${syscall_programs_dir})
suite_target_link(hard_float)
# The same trampolines with the stack left non-executable: a fault.
add_executable(trampoline_noexec ${CMAKE_CURRENT_LIST_DIR}/trampoline.c)
target_compile_options(trampoline_noexec PRIVATE -O2)
target_link_options(trampoline_noexec PRIVATE -Wl,-z,noexecstack)
set_target_properties(trampoline_noexec PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${syscall_programs_dir})
suite_target_link(trampoline_noexec)
