# Writes OUTPUT with the project VERSION and the commit of SOURCE_DIR
# ("unknown" outside a git checkout), leaving the file untouched when nothing changed so nothing rebuilds,
# and DEPFILE naming git's files that change with the commit (HEAD, the branch it is on, packed-refs), so
# the build runs this again only when one of them changes.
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

set(watched "")
if(NOT commit STREQUAL "unknown")
  execute_process(COMMAND git -C ${SOURCE_DIR} symbolic-ref -q HEAD
                  OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(paths --git-path HEAD --git-path packed-refs)
  if(NOT branch STREQUAL "")
    list(APPEND paths --git-path ${branch})
  endif()
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse ${paths}
                  OUTPUT_VARIABLE git_files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" git_files "${git_files}")
  foreach(path IN LISTS git_files)
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR ${SOURCE_DIR})
    # Only files that exist: a missing one would make every build run this again.
    if(EXISTS "${path}")
      string(REPLACE " " "\\ " path "${path}")
      string(APPEND watched " ${path}")
    endif()
  endforeach()
endif()
string(REPLACE " " "\\ " target "${OUTPUT}")
file(WRITE ${DEPFILE} "${target}:${watched}\n")
