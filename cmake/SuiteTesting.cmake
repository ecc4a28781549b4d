# suite_add_gtest(NAME <name> SOURCES <files...> [LIBS <libs...>] [INCLUDES <dirs...>])
# builds a GoogleTest executable into build/tests/ and registers its tests.
find_package(GTest REQUIRED)
include(GoogleTest)

function(suite_add_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBS;INCLUDES")
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "suite_add_gtest needs NAME and SOURCES")
  endif()
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE GTest::gtest GTest::gtest_main ${arg_LIBS})
  target_include_directories(${arg_NAME} PRIVATE ${arg_INCLUDES})
  set_target_properties(${arg_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Kernel sources are written as labelled basic blocks, most of them entered
  # by falling through, so unused labels are expected there.
  foreach(source IN LISTS arg_SOURCES)
    if(source MATCHES "/ir_c/")
      set_property(SOURCE ${source} TARGET_DIRECTORY ${arg_NAME}
                   APPEND PROPERTY COMPILE_OPTIONS -Wno-unused-label)
    endif()
  endforeach()
  # The prefix lets `ctest -R <name>` pick one executable's tests.
  gtest_discover_tests(${arg_NAME} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${arg_NAME}."
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
