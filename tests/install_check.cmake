# Installs the build into a fresh prefix and checks what lands there: the
# binary, which starts and ends at the end of its input; the manual page,
# which formats without a warning when groff is at hand; the README and the
# examples.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -P install_check.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

include(GNUInstallDirs)
set(binary ${PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvin)
set(manual ${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/quorvin.1)
set(readme ${PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvin/README.md)
file(GLOB examples RELATIVE ${SOURCE_DIR}/examples ${SOURCE_DIR}/examples/*.lsp)
list(LENGTH examples exampleCount)
if(exampleCount EQUAL 0)
  message(FATAL_ERROR "no examples in ${SOURCE_DIR}/examples")
endif()
foreach(path ${binary} ${manual} ${readme})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
foreach(example ${examples})
  if(NOT EXISTS ${PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvin/examples/${example})
    message(FATAL_ERROR "example not installed: ${example}")
  endif()
endforeach()

# The installed binary runs: with empty input it shows the banner and the
# first prompt and ends with status 0.
file(WRITE ${PREFIX}/empty "")
execute_process(COMMAND ${binary} INPUT_FILE ${PREFIX}/empty WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "^;;\n;; Quorvin Version: V1.4 \n.*\n\n> $")
  message(FATAL_ERROR "the installed binary does not run (status ${status}):\n${output}")
endif()

find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -z ${manual}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "the manual page does not format cleanly:\n${warnings}")
  endif()
endif()
