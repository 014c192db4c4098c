# Installs the build into a fresh prefix and checks what lands there: the
# binary, which starts and ends at the end of its input; the manual page,
# which formats without a warning when groff is at hand; the README and the
# examples; the Lisp library, which the installed binary finds; with SHARED, the library, its header and its pkg-config and CMake
# package files, each of which builds the embedding example, which runs.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... [-DSHARED=ON
#         -DC_COMPILER=cc -DEXTRA_FLAGS=...] -P install_check.cmake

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

# The library written in Lisp is installed, and the installed binary finds
# it by name from a folder that has no such file, with no QUORVIN_PATH:
# beside itself, wherever the prefix was put.
file(GLOB libraryFiles RELATIVE ${SOURCE_DIR}/lib ${SOURCE_DIR}/lib/*.lsp)
foreach(file ${libraryFiles})
  if(NOT EXISTS ${PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/quorvin/${file})
    message(FATAL_ERROR "library file not installed: ${file}")
  endif()
endforeach()
file(MAKE_DIRECTORY ${PREFIX}/elsewhere)
file(WRITE ${PREFIX}/elsewhere/uses-library.lsp "(LOAD \"lists.lsp\")\n(PRINT (REVERSE '(1 2 3)))\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QUORVIN_PATH ${binary} --script uses-library.lsp
  WORKING_DIRECTORY ${PREFIX}/elsewhere RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL "(3 2 1)\n")
  message(FATAL_ERROR "the installed binary does not find its library (status ${status}):\n${output}${errors}")
endif()

find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -z ${manual}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "the manual page does not format cleanly:\n${warnings}")
  endif()
endif()

if(NOT SHARED)
  return()
endif()
# The library's folder as the build chose it.
if(LIBDIR)
  set(CMAKE_INSTALL_LIBDIR ${LIBDIR})
endif()

set(library ${PREFIX}/${CMAKE_INSTALL_LIBDIR}/libquorvin.so.1)
set(pcdir ${PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(rules ${PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvin/examples/embed/rules.lsp)
foreach(path ${PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/quorvin.h ${library} ${pcdir}/quorvin.pc
    ${PREFIX}/${CMAKE_INSTALL_LIBDIR}/cmake/Quorvin/QuorvinConfig.cmake ${rules})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
set(expected "^STAFF 1 items,  30: 20% off\nALICE 2 items, 150: 10% off\nBOB   7 items,  60:  5% off\nCAROL 1 items,  10:  0% off\n$")

# The example built with the flags pkg-config gives.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --cflags --libs quorvin
  RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know quorvin:\n${errors}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
execute_process(COMMAND ${C_COMPILER} ${extra} ${SOURCE_DIR}/examples/embed/rules.c ${flags}
    -o ${PREFIX}/rules-pkg-config
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example does not build with pkg-config's flags:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${CMAKE_INSTALL_LIBDIR}
    ${PREFIX}/rules-pkg-config ${rules}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output MATCHES "${expected}")
  message(FATAL_ERROR "the example built with pkg-config does not run (status ${status}):\n${output}${errors}")
endif()

# The example's own CMakeLists.txt, which finds the package.
set(build ${PREFIX}/rules-cmake)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvin/examples/embed
    -B ${build} -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example does not build with find_package(Quorvin):\n${output}")
endif()
execute_process(COMMAND ${build}/rules ${rules}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output MATCHES "${expected}")
  message(FATAL_ERROR "the example built with find_package does not run (status ${status}):\n${output}${errors}")
endif()
