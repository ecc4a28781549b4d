# Runs the ELF loader fuzzer for SECONDS on a corpus seeded with the test
# programs; fails on any crash, leak, sanitizer report or timeout.
file(MAKE_DIRECTORY ${CORPUS})
file(GLOB seeds ${SEEDS}/*.elf)
foreach(seed IN LISTS seeds)
  file(COPY ${seed} DESTINATION ${CORPUS})
endforeach()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=4096 -max_len=65536
          -print_final_stats=1 ${CORPUS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fuzzer failed with status ${status}")
endif()
