# Writes OUTPUT with the project VERSION and the commit of SOURCE_DIR
# ("unknown" outside a git checkout), leaving the file untouched when nothing changed so nothing rebuilds.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR commit STREQUAL "")
  set(commit unknown)
endif()
set(text "// Generated at build time; do not edit.\n#pragma once\ninline constexpr const char* kSuiteVersion = \"${VERSION}\";\ninline constexpr const char* kSuiteCommit = \"${commit}\";\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
