# Floating-point C programs (integration, FFT, fused matrix product,
# conversions, printing), built by the PowerPC sub-build at -O0 and -O2
# into build/test-programs/fp/ and linked like any hard-float newlib program.
set(fp_programs_dir ${SUITE_TEST_PROGRAMS_DIR}/fp)
foreach(name integrate fft matmul convert print)
  foreach(opt O0 O2)
    add_executable(fp-${name}-${opt} ${CMAKE_CURRENT_LIST_DIR}/${name}.c)
    target_compile_options(fp-${name}-${opt} PRIVATE -${opt} -Wall -Wextra)
    set_target_properties(fp-${name}-${opt} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fp_programs_dir})
    suite_target_link(fp-${name}-${opt} NEWLIB hard)
  endforeach()
endforeach()
