# Installs the build into a scratch prefix and checks that the program and its man page land
# where users look for them, and that the page formats without warnings.
# Arguments: -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${out}${err}")
endif()
foreach(f bin/pemra share/man/man1/pemra.1)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "cmake --install did not install ${f}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/pemra" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE banner)
if(NOT banner MATCHES "^Pemra  v1.0\n")
  message(FATAL_ERROR "the installed program does not run: ${banner}")
endif()
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${PREFIX}/share/man/man1/pemra.1"
                  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "pemra.1 does not format cleanly: ${warnings}")
  endif()
else()
  message(STATUS "groff absent: the man page's formatting is not checked")
endif()
file(REMOVE_RECURSE "${PREFIX}")
