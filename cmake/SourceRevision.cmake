# cmake -DSOURCE_DIR=... -DOUTPUT=... [-DREVISION=...] -P SourceRevision.cmake
# Writes the source revision (given, else git's short commit with "-dirty" for local
# changes, else empty) as a C string, touching OUTPUT only when it changed.
if(NOT REVISION)
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      set(REVISION "")
    else()
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes ERROR_QUIET)
      if(changes)
        string(APPEND REVISION "-dirty")
      endif()
    endif()
  endif()
endif()
string(REGEX REPLACE "[^0-9A-Za-z._+-]" "" REVISION "${REVISION}")
set(text "static const char kSourceRevision[] = \"${REVISION}\";\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
