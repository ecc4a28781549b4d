# How the suite links an x86-64 program (the host build's suite_target_link).
# The gcc driver links it, so no C++ runtime comes in: the kernels need
# nothing of it. LINK is static, or dynamic against the C library only.
function(suite_target_link name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TEST_ONLY" "LINK;NEWLIB" "")
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
  suite_uninstrumented(${name})
  if(arg_LINK STREQUAL static)
    target_link_options(${name} PRIVATE -static)
  elseif(NOT arg_LINK STREQUAL dynamic)
    message(FATAL_ERROR "${name}: X86_64_LINK must be static or dynamic, not '${arg_LINK}'")
  endif()
endfunction()
