# Code generation for the suite's PowerPC programs. The Debian compiler builds
# position-independent code by default, which loads a GOT pointer to reach
# globals; these programs address every global absolutely. With GCC, globals
# of up to 8 bytes go to .sdata/.sbss, with no register reserved as a
# small-data base (clang has no small-data options and puts them in .data and
# .bss). newlib's headers need a 64-bit long double.
if(PPC_COMPILER STREQUAL clang)
  set(PPC_CODE_FLAGS "-fno-pic -mlong-double-64")
else()
  set(PPC_CODE_FLAGS "-fno-pic -msdata=data -G 8 -mlong-double-64")
endif()
