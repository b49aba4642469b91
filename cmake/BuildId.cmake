# Writes the build identifier's revision part into OUT: the source tree's git
# revision, named by its tag when one reaches it (TAG, or TAG-N-gCOMMIT N commits
# later) and else by its commit, with "-dirty" when tracked files differ from it
# ("unknown" outside a git checkout or without git). Run at every build; the file is rewritten only when its text
# changes, so only the code that includes it is compiled again.
#   cmake -DSRC=<source dir> -DOUT=<header> -P BuildId.cmake
execute_process(COMMAND git -C "${SRC}" describe --tags --always --abbrev=12 HEAD
                OUTPUT_VARIABLE rev RESULT_VARIABLE rev_failed
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(rev_failed OR rev STREQUAL "")
  set(rev "unknown")
else()
  execute_process(COMMAND git --no-optional-locks -C "${SRC}" status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes ERROR_QUIET)
  if(NOT changes STREQUAL "")
    string(APPEND rev "-dirty")
  endif()
endif()
set(text "// Generated at build time by cmake/BuildId.cmake.\n#define TOLVANE_BUILD_REVISION \"${rev}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
