# Writes QuenvarVersion.h (run with cmake -P at every build; the file is rewritten only when the
# version changes, so that a build on the same commit recompiles nothing).
#   -DSOURCE_DIR=... -DPROJECT_VERSION=... -DTEMPLATE=QuenvarVersion.h.in -DOUTPUT=QuenvarVersion.h
set(QUENVAR_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
        OUTPUT_VARIABLE commit RESULT_VARIABLE result
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(result EQUAL 0 AND commit)
        string(APPEND QUENVAR_VERSION "+g${commit}")
    endif()
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
